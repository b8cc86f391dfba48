// A canvas that draws nothing and keeps every call, so what the renderer, HUD and menus draw can be
// checked without a GPU. Text is measured with the same font as on screen, and cameras map with
// the same functions, so layouts match the GL canvas exactly.
#pragma once

#include "client/platform/canvas.hpp"
#include "client/platform/font.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::platform {

enum class OpKind : std::uint8_t {
  Clear,
  Rect,
  RectOutline,
  Circle,
  CircleOutline,
  Triangle,
  Line,
  Text,
  Texture,
  Uniform,
  Material
};

// One recorded call, exactly as made. Which fields matter depends on the kind:
//   Rect, RectOutline, Texture: points[0] top-left, extent (w, h); Texture: texture, source
//   Circle, CircleOutline: points[0] centre, radius
//   Triangle: points[0..2];  Line: points[0..1]
//   Text: points[0] left end of the baseline, text, size
//   Uniform: text (name), uniform, material (the one set);  Material: material (none: default)
// `thickness` for outlines and lines; `color` for everything drawn.
struct DrawOp {
  OpKind kind = OpKind::Clear;
  std::array<Point, 3> points{};
  Point extent;
  float radius = 0.0f;
  float thickness = 0.0f;
  Color color;
  std::string text;
  int size = 0;
  Camera2D camera;                     // the camera in use
  std::optional<MaterialId> material;  // the material in use
  std::optional<RenderTargetId> texture;
  UniformValue uniform;
  std::optional<Rect> source;  // Texture: the part of the target drawn; none: all of it

  Rect rect() const { return {points[0].x, points[0].y, extent.x, extent.y}; }
};

class RecordingCanvas final : public Canvas {
 public:
  explicit RecordingCanvas(Size screen = {1280, 800}, const Font& font = Font::builtin());

  const std::vector<DrawOp>& ops() const { return ops_; }
  std::vector<const DrawOp*> of_kind(OpKind kind) const;
  // The first text op with exactly this text, or null.
  const DrawOp* find_text(std::string_view text) const;
  std::size_t count(OpKind kind) const { return of_kind(kind).size(); }
  // Forgets the calls so far; keeps targets, materials and the screen size.
  void reset_ops() { ops_.clear(); }
  void set_screen_size(Size size) { screen_ = size; }
  // Makes create_material fail with this log, as a driver refusing a shader would.
  void refuse_materials(std::string log) { refusal_ = std::move(log); }
  std::optional<MaterialId> material() const { return material_; }

  Size screen_size() const override { return screen_; }
  void set_camera(const Camera2D& camera) override { camera_ = camera; }
  const Camera2D& camera() const override { return camera_; }
  void clear(Color color) override;
  void fill_rect(Rect rect, Color color) override;
  void rect_outline(Rect rect, float thickness, Color color) override;
  void fill_circle(Point centre, float radius, Color color) override;
  void circle_outline(Point centre, float radius, float thickness, Color color) override;
  void fill_triangle(Point a, Point b, Point c, Color color) override;
  void line(Point a, Point b, float thickness, Color color) override;
  void text(std::string_view utf8, Point baseline_left, int size, Color color) override;
  float measure_text(std::string_view utf8, int size) const override;
  RenderTargetId create_render_target(Size size, Filter filter) override;
  void resize_render_target(RenderTargetId target, Size size) override;
  void destroy_render_target(RenderTargetId target) override;
  Size render_target_size(RenderTargetId target) const override;
  void draw_render_target(RenderTargetId target, Rect dest, Color tint) override;
  void draw_render_target_part(RenderTargetId target, Rect source, Rect dest, Color tint) override;
  std::expected<MaterialId, std::string> create_material(const MaterialDesc& desc) override;
  void set_uniform(MaterialId material, std::string_view name, UniformValue value) override;
  void use_material(std::optional<MaterialId> material) override;

  // Live render targets and the number ever created (a renderer must not remake them per frame).
  std::size_t live_targets() const { return targets_.size(); }
  std::uint32_t targets_created() const { return targets_created_; }
  std::uint32_t targets_resized() const { return targets_resized_; }
  // A live target's filtering, as it was made.
  std::optional<Filter> render_target_filter(RenderTargetId target) const;
  const MaterialDesc* material_desc(MaterialId id) const;

 private:
  DrawOp& record(OpKind kind, Color color);

  const Font& font_;
  Size screen_;
  Camera2D camera_;
  std::optional<MaterialId> material_;
  std::vector<DrawOp> ops_;
  std::map<std::uint32_t, Size> targets_;
  std::map<std::uint32_t, Filter> filters_;
  std::map<std::uint32_t, MaterialDesc> materials_;
  std::uint32_t next_id_ = 1;
  std::uint32_t targets_created_ = 0;
  std::uint32_t targets_resized_ = 0;
  std::optional<std::string> refusal_;
};

}  // namespace tarvex::platform
