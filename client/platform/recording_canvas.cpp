/*
 * Stores each drawing call as a DrawOp in call order, stamped with the camera and material in use
 * at that moment. Drawing methods go through record(), then fill in the fields their kind needs.
 * Render targets and materials are only table entries under ids from one shared counter, so they
 * outlive a reset of the recorded calls. Queries search the list from the front.
 */
#include "client/platform/recording_canvas.hpp"

#include <algorithm>

namespace tarvex::platform {

namespace {
// Same limits as the GL canvas, so sizes read back alike.
Size clamp_target(Size s) {
  // A request for 0 x 9000 becomes 1 x 8192, so a target never has an empty side.
  return {std::clamp(s.width, 1, 8192), std::clamp(s.height, 1, 8192)};
}
}  // namespace

RecordingCanvas::RecordingCanvas(Size screen, const Font& font)
    : font_(font), screen_(screen), camera_(Camera2D::pixels(screen)) {}

// The pointers lead into ops_ and keep the order of the calls. Recording another call may move the
// list, and resetting it drops the ops, so use them before either.
std::vector<const DrawOp*> RecordingCanvas::of_kind(OpKind kind) const {
  std::vector<const DrawOp*> out;
  for (const DrawOp& op : ops_) {
    if (op.kind == kind) out.push_back(&op);
  }
  return out;
}

const DrawOp* RecordingCanvas::find_text(std::string_view text) const {
  for (const DrawOp& op : ops_) {
    if (op.kind == OpKind::Text && op.text == text) return &op;
  }
  return nullptr;
}

// The returned reference is good only until the next record(), which may reallocate ops_. Callers
// fill in their fields straight away.
DrawOp& RecordingCanvas::record(OpKind kind, Color color) {
  DrawOp& op = ops_.emplace_back();
  op.kind = kind;
  op.color = color;
  // Copied, not referred to, so a later camera change leaves earlier ops as they were.
  op.camera = camera_;
  op.material = material_;
  return op;
}

void RecordingCanvas::clear(Color color) {
  record(OpKind::Clear, color);
}

void RecordingCanvas::fill_rect(Rect r, Color color) {
  DrawOp& op = record(OpKind::Rect, color);
  op.points[0] = {r.x, r.y};
  op.extent = {r.w, r.h};
}

void RecordingCanvas::rect_outline(Rect r, float thickness, Color color) {
  DrawOp& op = record(OpKind::RectOutline, color);
  op.points[0] = {r.x, r.y};
  op.extent = {r.w, r.h};
  op.thickness = thickness;
}

void RecordingCanvas::fill_circle(Point centre, float radius, Color color) {
  DrawOp& op = record(OpKind::Circle, color);
  op.points[0] = centre;
  op.radius = radius;
}

void RecordingCanvas::circle_outline(Point centre, float radius, float thickness, Color color) {
  DrawOp& op = record(OpKind::CircleOutline, color);
  op.points[0] = centre;
  op.radius = radius;
  op.thickness = thickness;
}

void RecordingCanvas::fill_triangle(Point a, Point b, Point c, Color color) {
  DrawOp& op = record(OpKind::Triangle, color);
  op.points = {a, b, c};
}

void RecordingCanvas::line(Point a, Point b, float thickness, Color color) {
  DrawOp& op = record(OpKind::Line, color);
  op.points[0] = a;
  op.points[1] = b;
  op.thickness = thickness;
}

void RecordingCanvas::text(std::string_view utf8, Point baseline_left, int size, Color color) {
  DrawOp& op = record(OpKind::Text, color);
  op.points[0] = baseline_left;
  // The op needs its own copy, as the caller's view may not outlive the call.
  op.text = std::string(utf8);
  op.size = size;
}

float RecordingCanvas::measure_text(std::string_view utf8, int size) const {
  return font_.measure(utf8, size);
}

RenderTargetId RecordingCanvas::create_render_target(Size size, Filter filter) {
  // Targets and materials share the counter, which starts at 1: a target made first gets 1, a
  // material made next gets 2, and 0 is never handed out early on.
  const RenderTargetId id{next_id_++};
  targets_[id.value] = clamp_target(size);
  filters_[id.value] = filter;
  ++targets_created_;
  return id;
}

void RecordingCanvas::resize_render_target(RenderTargetId target, Size size) {
  // An unknown or destroyed target is ignored and does not count as resized.
  if (const auto it = targets_.find(target.value); it != targets_.end()) {
    it->second = clamp_target(size);
    ++targets_resized_;
  }
}

void RecordingCanvas::destroy_render_target(RenderTargetId target) {
  targets_.erase(target.value);
  filters_.erase(target.value);
}

std::optional<Filter> RecordingCanvas::render_target_filter(RenderTargetId target) const {
  const auto it = filters_.find(target.value);
  if (it == filters_.end()) return std::nullopt;
  return it->second;
}

Size RecordingCanvas::render_target_size(RenderTargetId target) const {
  const auto it = targets_.find(target.value);
  // An unknown target reads as 1 x 1, the smallest size a live one can have, so callers dividing
  // by it never meet zero.
  return it != targets_.end() ? it->second : Size{1, 1};
}

void RecordingCanvas::draw_render_target(RenderTargetId target, Rect dest, Color tint) {
  DrawOp& op = record(OpKind::Texture, tint);
  op.points[0] = {dest.x, dest.y};
  op.extent = {dest.w, dest.h};
  op.texture = target;
}

void RecordingCanvas::draw_render_target_part(RenderTargetId target, Rect source, Rect dest,
                                              Color tint) {
  draw_render_target(target, dest, tint);
  // The call above has just appended its op, so back() is that one. A whole-target draw leaves
  // source empty, which is how the two are told apart.
  ops_.back().source = source;
}

std::expected<MaterialId, std::string> RecordingCanvas::create_material(const MaterialDesc& desc) {
  // A refusal uses up no id and stores nothing, and it stays in force for every later call.
  if (refusal_) return std::unexpected(*refusal_);
  const MaterialId id{next_id_++};
  materials_[id.value] = desc;
  return id;
}

const MaterialDesc* RecordingCanvas::material_desc(MaterialId id) const {
  const auto it = materials_.find(id.value);
  return it != materials_.end() ? &it->second : nullptr;
}

void RecordingCanvas::set_uniform(MaterialId material, std::string_view name, UniformValue value) {
  DrawOp& op = record(OpKind::Uniform, Color{});
  // Replaces the material in use, which record() filled in, with the one being set; the two may
  // differ.
  op.material = material;
  op.text = std::string(name);
  op.uniform = value;
}

void RecordingCanvas::use_material(std::optional<MaterialId> material) {
  // Set before recording, so that the op carries the new material and not the one being left.
  material_ = material;
  record(OpKind::Material, Color{});
}

}  // namespace tarvex::platform
