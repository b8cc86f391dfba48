/*
 * Turns drawing calls into triangles and hands them to the GPU backend in batches. A drawing
 * method first binds the texture it needs and then appends vertices, which wait until flush sends
 * them with the current camera, material and texture. Whatever changes that state must therefore
 * flush before the change, or shapes already queued would be drawn with the new state. Render
 * targets and materials are kept in maps by id, and calls that name an unknown id do nothing or
 * fall back to a default.
 */
#include "client/platform/batch_canvas.hpp"

#include <algorithm>
#include <cmath>

namespace tarvex::platform {

namespace {
constexpr int kMaxTargetSide = 8192;
// Used for both u and v of every shape vertex, which lets shapes and text share a texture and so a
// batch.
constexpr float kWhite = GlyphAtlas::kWhiteUv;

// {0, 10000} becomes {1, 8192}. The lower bound also keeps draw_render_target_part from dividing
// by zero.
Size clamp_target(Size s) {
  return {std::clamp(s.width, 1, kMaxTargetSide), std::clamp(s.height, 1, kMaxTargetSide)};
}

std::uint8_t channel(float v) {
  // Written as a negated test so that NaN, which fails every comparison, ends up here too.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  // NOLINTNEXTLINE(bugprone-incorrect-roundings): v is inside (0, 1) here, never negative.
  return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}
}  // namespace

std::array<std::uint8_t, 4> color_bytes(Color c) {
  return {channel(c.r), channel(c.g), channel(c.b), channel(c.a)};
}

// At least doubles the capacity, starting at 16384 vertices, so repeated extends stay cheap:
// needing 16385 gives 32768. Pointers handed out by extend earlier are invalid afterwards. extend
// raises size_ only after this returns, so the copy covers just the vertices already written.
void VertexBuffer::grow(std::size_t need) {
  const std::size_t capacity = std::max({need, capacity_ * 2, std::size_t{1} << 14u});
  auto next = std::make_unique_for_overwrite<Vertex[]>(capacity);
  if (size_ > 0) std::copy_n(data_.get(), size_, next.get());
  data_ = std::move(next);
  capacity_ = capacity;
}

BatchCanvas::BatchCanvas(GpuBackend& backend, const Font& font)
    : backend_(backend), font_(font), atlas_(font) {
  // Pending vertices carry texture coordinates into the atlas as it was, so they are sent when it
  // resets, and the texture is forgotten so that the next draw binds one again. The callback holds
  // this, so the canvas must stay at its address.
  atlas_.on_reset([this] {
    flush();
    texture_ = {};
  });
  // Gives the camera, projection and scale matching values before the first real frame; the
  // backend must already accept begin_frame when the canvas is constructed.
  begin_frame({1, 1});
}

// Vertices still pending from before are dropped, not drawn, so end_frame must come first. That is
// also why the camera and material can be set here without a flush. Render targets, materials and
// their uniform values carry over from frame to frame.
void BatchCanvas::begin_frame(Size surface) {
  screen_ = {std::max(surface.width, 0), std::max(surface.height, 0)};
  stats_ = {};
  vertices_.clear();
  backend_.begin_frame(screen_);
  material_.reset();
  texture_ = {};
  camera_ = Camera2D::pixels(screen_);
  destination_ = screen_;
  projection_ = projection_matrix(camera_);
  units_per_pixel_ = units_per_pixel(camera_, destination_);
}

void BatchCanvas::end_frame() {
  flush();
}

Image BatchCanvas::capture() {
  flush();
  return backend_.read_pixels(screen_);
}

void BatchCanvas::flush() {
  if (vertices_.empty()) return;
  // Glyphs may have joined the atlas while this batch was being built, so the atlas goes to the
  // backend before the draw that samples it.
  if (texture_.kind == TextureKind::AtlasPage) backend_.upload_atlas(atlas_);
  Batch batch;
  batch.target = camera_.render_target;
  batch.viewport = destination_;
  // The batch only points at the projection, the uniforms and the vertices. They are reused as
  // soon as draw returns, so a backend must not keep these pointers.
  batch.projection = &projection_;
  batch.material = material_;
  if (material_) {
    if (const auto it = materials_.find(material_->value); it != materials_.end()) {
      batch.uniforms = &it->second;
    }
  }
  batch.texture = texture_;
  batch.vertices = vertices_.view();
  backend_.draw(batch);
  ++stats_.draw_calls;
  stats_.vertices += vertices_.size();
  vertices_.clear();
}

void BatchCanvas::set_camera(const Camera2D& camera) {
  Camera2D next = camera;
  // A camera into a target that no longer exists draws onto the surface instead.
  if (next.render_target && !targets_.contains(next.render_target->value)) {
    next.render_target.reset();
  }
  // Compared after the missing target was taken out, so asking again for a camera into a lost
  // target does not break the batch.
  if (next == camera_) return;
  flush();
  camera_ = next;
  destination_ = destination_size(camera_);
  projection_ = projection_matrix(camera_);
  units_per_pixel_ = units_per_pixel(camera_, destination_);
  if (texture_.kind == TextureKind::RenderTarget && camera_.render_target &&
      camera_.render_target->value == texture_.id) {
    texture_ = {};  // never sample the target being drawn into
  }
}

void BatchCanvas::clear(Color color) {
  // Keeps the order of calls: shapes queued earlier would otherwise be drawn after the clear and
  // show on top of it.
  flush();
  backend_.clear(camera_.render_target, destination_, color);
}

void BatchCanvas::bind_texture(TextureRef texture) {
  if (texture == texture_) return;
  // The pending vertices belong to the old texture, so callers must bind before they append or
  // reserve any vertices.
  flush();
  texture_ = texture;
}

void BatchCanvas::bind_shape_texture() {
  // After text from atlas page 2, a rectangle stays on page 2 and costs no flush; page 0 is chosen
  // only when no atlas page is bound.
  if (texture_.kind != TextureKind::AtlasPage) bind_texture({TextureKind::AtlasPage, 0});
}

void BatchCanvas::push(Point p, float u, float v, std::array<std::uint8_t, 4> rgba) {
  *vertices_.extend(1) = {p.x, p.y, u, v, rgba};
}

// The corners go around the outline in order, and the quad is split along a-c into the triangles
// a, b, c and a, c, d.
void BatchCanvas::quad(Point a, Point b, Point c, Point d, std::array<std::uint8_t, 4> rgba) {
  Vertex* v = vertices_.extend(6);
  v[0] = {a.x, a.y, kWhite, kWhite, rgba};
  v[1] = {b.x, b.y, kWhite, kWhite, rgba};
  v[2] = {c.x, c.y, kWhite, kWhite, rgba};
  v[3] = v[0];
  v[4] = v[2];
  v[5] = {d.x, d.y, kWhite, kWhite, rgba};
}

// Each circle is computed on first use and then kept. The segment count is an index into circles_,
// which has 97 entries, so it must not exceed 96; circle_segments returns 12 to 96.
const std::vector<Point>& BatchCanvas::unit_circle(int segments) {
  auto& points = circles_[static_cast<std::size_t>(segments)];
  if (points.empty()) {
    // One point more than segments, the last equal to the first, so every circle closes exactly.
    for (int i = 0; i <= segments; ++i) {
      const double a =
          6.283185307179586 * static_cast<double>(i % segments) / static_cast<double>(segments);
      points.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))});
    }
  }
  return points;
}

void BatchCanvas::fill_rect(Rect r, Color color) {
  if (!finite(r)) return;
  bind_shape_texture();
  quad({r.x, r.y}, {r.x + r.w, r.y}, {r.x + r.w, r.y + r.h}, {r.x, r.y + r.h}, color_bytes(color));
}

void BatchCanvas::rect_outline(Rect r, float t, Color color) {
  if (!finite(r) || !finite(t) || t <= 0.0f) return;
  // A negative width or height is turned around first, so the border lies inside the rectangle
  // whichever corner it was given from.
  const float w = std::abs(r.w);
  const float h = std::abs(r.h);
  const float x = std::min(r.x, r.x + r.w);
  const float y = std::min(r.y, r.y + r.h);
  // Capping the thickness at half of each side keeps the strips from overlapping, which would show
  // with a translucent colour. A 10 by 4 rectangle with thickness 3 gets tx = 3 and ty = 2: top
  // and bottom cover everything and the side strips have height 0.
  const float tx = std::min(t, w * 0.5f);
  const float ty = std::min(t, h * 0.5f);
  fill_rect({x, y, w, ty}, color);
  fill_rect({x, y + h - ty, w, ty}, color);
  fill_rect({x, y + ty, tx, h - 2.0f * ty}, color);
  fill_rect({x + w - tx, y + ty, tx, h - 2.0f * ty}, color);
}

int BatchCanvas::circle_segments(float radius) const {
  const float pixels = std::abs(radius) / units_per_pixel_;
  // The count grows with the square root of the radius on screen: 25 pixels give 20 segments and
  // 100 give 40. From 576 pixels on it stays at 96.
  const float n = std::ceil(std::sqrt(pixels) * 4.0f);
  // A NaN fails both comparisons and gets the largest count, still bounded.
  return n < 12.0f ? 12 : (n <= 96.0f ? static_cast<int>(n) : 96);
}

void BatchCanvas::fill_circle(Point centre, float radius, Color color) {
  if (!finite(centre) || !finite(radius) || radius <= 0.0f) return;
  bind_shape_texture();
  const auto rgba = color_bytes(color);
  const int n = circle_segments(radius);
  const std::vector<Point>& unit = unit_circle(n);
  // Room is taken only after the texture is bound, since binding may flush and empty the buffer.
  // The circle is a fan of n triangles around the centre, and unit[i + 1] is valid for the last
  // one because unit_circle stores one extra point.
  Vertex* v = vertices_.extend(static_cast<std::size_t>(n) * 3u);
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i, v += 3) {
    v[0] = {centre.x, centre.y, kWhite, kWhite, rgba};
    v[1] = {centre.x + unit[i].x * radius, centre.y + unit[i].y * radius, kWhite, kWhite, rgba};
    v[2] = {centre.x + unit[i + 1].x * radius, centre.y + unit[i + 1].y * radius, kWhite, kWhite,
            rgba};
  }
}

void BatchCanvas::circle_outline(Point centre, float radius, float t, Color color) {
  if (!finite(centre) || !finite(radius) || !finite(t) || radius <= 0.0f || t <= 0.0f) return;
  bind_shape_texture();
  const auto rgba = color_bytes(color);
  // The ring is centred on the radius: radius 10 with thickness 4 runs from 8 to 12. When half the
  // thickness exceeds the radius, the inner edge stops at 0 and the ring becomes a full disc.
  const float inner = std::max(radius - t * 0.5f, 0.0f);
  const float outer = radius + t * 0.5f;
  const int n = circle_segments(outer);
  const std::vector<Point>& unit = unit_circle(n);
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    const Point p = unit[i];
    const Point q = unit[i + 1];
    quad(centre + p * inner, centre + p * outer, centre + q * outer, centre + q * inner, rgba);
  }
}

void BatchCanvas::fill_triangle(Point a, Point b, Point c, Color color) {
  if (!finite(a) || !finite(b) || !finite(c)) return;
  bind_shape_texture();
  const auto rgba = color_bytes(color);
  push(a, kWhite, kWhite, rgba);
  push(b, kWhite, kWhite, rgba);
  push(c, kWhite, kWhite, rgba);
}

void BatchCanvas::line(Point a, Point b, float t, Color color) {
  if (!finite(a) || !finite(b) || !finite(t) || t <= 0.0f) return;
  const Point d = b - a;
  const float len = std::sqrt(d.x * d.x + d.y * d.y);
  // A line without length has no direction to widen and is skipped, as is one whose squared length
  // overflows.
  if (!(len > 0.0f) || !std::isfinite(len)) return;
  // The normal to the line, half the thickness long. From (0, 0) to (3, 4) with thickness 2 the
  // length is 5 and n is (-0.8, 0.6).
  const Point n = Point{-d.y, d.x} * (t * 0.5f / len);
  bind_shape_texture();
  quad(a + n, b + n, b - n, a - n, color_bytes(color));
}

float BatchCanvas::measure_text(std::string_view utf8, int size) const {
  return font_.measure(utf8, size);
}

void BatchCanvas::text(std::string_view utf8, Point origin, int size, Color color) {
  if (size <= 0 || utf8.empty() || !finite(origin)) return;
  // Sizes above the atlas limit are rasterised at the limit and their quads enlarged by stretch,
  // so twice the limit gives a stretch of 2.
  const int raster = std::min(size, GlyphAtlas::kMaxRasterSize);
  const float stretch = static_cast<float>(size) / static_cast<float>(raster);
  const float scale = font_.scale(size);
  // Under a pixel camera glyphs sit on whole pixels, which keeps small text crisp.
  const bool snap = std::abs(units_per_pixel_ - 1.0f) < 1e-4f && raster == size;
  const auto rgba = color_bytes(color);
  font_.layout(utf8, [&](int glyph, float pen) {
    // The glyph is fetched before the texture is bound: should the atlas reset during the fetch,
    // the constructor's callback forgets the bound texture, and the bind below sets it again.
    const AtlasGlyph g = atlas_.glyph(raster, glyph);
    if (g.width == 0) return;
    bind_texture({TextureKind::AtlasPage, static_cast<std::uint32_t>(g.page)});
    float x = origin.x + pen * scale;
    float y = origin.y;
    // Each glyph is rounded from the exact pen position, so errors do not add up: with an advance
    // of 7.4 from 0 the glyphs land on 0, 7, 15 and 22.
    if (snap) {
      x = std::round(x);
      y = std::round(y);
    }
    const float x0 = x + static_cast<float>(g.x_offset) * stretch;
    const float y0 = y + static_cast<float>(g.y_offset) * stretch;
    const float x1 = x0 + static_cast<float>(g.width) * stretch;
    const float y1 = y0 + static_cast<float>(g.height) * stretch;
    if (!std::isfinite(x1) || !std::isfinite(y1)) return;
    push({x0, y0}, g.u0, g.v0, rgba);
    push({x1, y0}, g.u1, g.v0, rgba);
    push({x1, y1}, g.u1, g.v1, rgba);
    push({x0, y0}, g.u0, g.v0, rgba);
    push({x1, y1}, g.u1, g.v1, rgba);
    push({x0, y1}, g.u0, g.v1, rgba);
  });
}

RenderTargetId BatchCanvas::create_render_target(Size size, Filter filter) {
  // Targets and materials draw ids from one counter that only goes up, so the id of a destroyed
  // target does not come to mean a newer one, short of the 32-bit counter wrapping.
  const RenderTargetId id{next_id_++};
  const Size s = clamp_target(size);
  targets_[id.value] = s;
  backend_.create_target(id, s, filter);
  return id;
}

void BatchCanvas::resize_render_target(RenderTargetId target, Size size) {
  const auto it = targets_.find(target.value);
  const Size s = clamp_target(size);
  if (it == targets_.end() || it->second == s) return;
  // Pending vertices may draw into or sample this target at its old size, so they go out first.
  flush();
  it->second = s;
  backend_.resize_target(target, s);
  // The projection is computed from the camera alone and stays as it is; only the values that
  // depend on the target's size are renewed.
  if (camera_.render_target == target) {
    destination_ = s;
    units_per_pixel_ = units_per_pixel(camera_, destination_);
  }
}

void BatchCanvas::destroy_render_target(RenderTargetId target) {
  if (!targets_.contains(target.value)) return;
  // Pending draws may still use the target, so they are sent while it exists. If the camera was
  // drawing into it, drawing moves on to the screen with a pixel camera.
  flush();
  targets_.erase(target.value);
  backend_.destroy_target(target);
  if (texture_ == TextureRef{TextureKind::RenderTarget, target.value}) texture_ = {};
  if (camera_.render_target == target) set_camera(Camera2D::pixels(screen_));
}

Size BatchCanvas::render_target_size(RenderTargetId target) const {
  const auto it = targets_.find(target.value);
  return it != targets_.end() ? it->second : Size{1, 1};
}

void BatchCanvas::draw_render_target(RenderTargetId target, Rect r, Color tint) {
  const Size size = render_target_size(target);
  draw_render_target_part(
      target, {0.0f, 0.0f, static_cast<float>(size.width), static_cast<float>(size.height)}, r,
      tint);
}

void BatchCanvas::draw_render_target_part(RenderTargetId target, Rect source, Rect r, Color tint) {
  if (!finite(r) || !finite(source) || !targets_.contains(target.value) ||
      camera_.render_target == target) {
    return;
  }
  bind_texture({TextureKind::RenderTarget, target.value});
  const auto rgba = color_bytes(tint);
  const Size size = render_target_size(target);
  const float w = static_cast<float>(size.width);
  const float h = static_cast<float>(size.height);
  const float u0 = source.x / w;
  const float u1 = (source.x + source.w) / w;
  // Targets hold their top row at v = 1, as everything drawn through a camera does.
  const float v0 = 1.0f - source.y / h;
  const float v1 = 1.0f - (source.y + source.h) / h;
  push({r.x, r.y}, u0, v0, rgba);
  push({r.x + r.w, r.y}, u1, v0, rgba);
  push({r.x + r.w, r.y + r.h}, u1, v1, rgba);
  push({r.x, r.y}, u0, v0, rgba);
  push({r.x + r.w, r.y + r.h}, u1, v1, rgba);
  push({r.x, r.y + r.h}, u0, v1, rgba);
}

std::expected<MaterialId, std::string> BatchCanvas::create_material(const MaterialDesc& desc) {
  const MaterialId id{next_id_++};
  // The material is recorded only after the backend has accepted it, so a failed one cannot be
  // selected; its id is simply used up.
  if (auto made = backend_.create_material(id, desc); !made) {
    return std::unexpected(std::move(made.error()));
  }
  std::vector<UniformSlot> slots;
  for (const UniformDesc& u : desc.uniforms) slots.push_back({u, UniformValue{u.type, {}}});
  materials_[id.value] = std::move(slots);
  return id;
}

// An unknown material, an unknown name or a value of another type than declared is ignored without
// notice.
void BatchCanvas::set_uniform(MaterialId material, std::string_view name, UniformValue value) {
  const auto it = materials_.find(material.value);
  if (it == materials_.end()) return;
  for (UniformSlot& slot : it->second) {
    if (slot.desc.name != name || slot.desc.type != value.type) continue;
    if (slot.value == value) return;
    // Pending vertices must be drawn with the old value, but only when they use this material. An
    // equal value has already returned above and costs no flush.
    if (material_ == material) flush();
    slot.value = value;
    return;
  }
}

void BatchCanvas::use_material(std::optional<MaterialId> material) {
  // An unknown material selects the default one instead of keeping the current one.
  if (material && !materials_.contains(material->value)) material.reset();
  if (material == material_) return;
  flush();
  material_ = material;
}

}  // namespace tarvex::platform
