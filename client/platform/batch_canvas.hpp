// The canvas that builds vertex batches: every shape becomes triangles in one growing buffer, sent
// to the backend only when the camera, material, texture or destination changes, or at the end of
// the frame. With the GL backend it is the game's screen; with the null backend it measures the
// CPU cost of a frame.
#pragma once

#include "client/platform/canvas.hpp"
#include "client/platform/font.hpp"
#include "client/platform/glyph_atlas.hpp"
#include "client/platform/gpu_backend.hpp"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tarvex::platform {

struct FrameStats {
  int draw_calls = 0;
  std::size_t vertices = 0;
};

// A growable vertex array that hands out room to write into without initialising it first.
class VertexBuffer {
 public:
  Vertex* extend(std::size_t n) {
    if (size_ + n > capacity_) grow(size_ + n);
    Vertex* out = data_.get() + size_;
    size_ += n;
    return out;
  }
  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::span<const Vertex> view() const { return {data_.get(), size_}; }

 private:
  void grow(std::size_t need);
  std::unique_ptr<Vertex[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class BatchCanvas final : public Canvas {
 public:
  BatchCanvas(GpuBackend& backend, const Font& font);

  // Starts a frame on a drawing surface of this size: screen camera, default material.
  void begin_frame(Size surface);
  // Sends what is pending; the frame's statistics are final afterwards.
  void end_frame();
  // The drawing surface as it stands, everything pending drawn first.
  Image capture();
  const FrameStats& stats() const { return stats_; }
  Rasteriser rasteriser() const { return backend_.rasteriser(); }
  int samples() const { return backend_.samples(); }

  Size screen_size() const override { return screen_; }
  void set_camera(const Camera2D& camera) override;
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

 private:
  void flush();
  // Switches to a texture, flushing first when it differs.
  void bind_texture(TextureRef texture);
  // Shapes draw from whichever atlas page is bound, through its white corner.
  void bind_shape_texture();
  void push(Point p, float u, float v, std::array<std::uint8_t, 4> rgba);
  void quad(Point a, Point b, Point c, Point d, std::array<std::uint8_t, 4> rgba);
  int circle_segments(float radius) const;
  const std::vector<Point>& unit_circle(int segments);

  GpuBackend& backend_;
  const Font& font_;
  GlyphAtlas atlas_;
  Size screen_;
  Camera2D camera_;
  Size destination_;
  std::array<float, 16> projection_{};
  float units_per_pixel_ = 1.0f;
  std::optional<MaterialId> material_;
  TextureRef texture_;
  VertexBuffer vertices_;
  std::map<std::uint32_t, std::vector<UniformSlot>> materials_;
  std::map<std::uint32_t, Size> targets_;
  std::uint32_t next_id_ = 1;
  FrameStats stats_;
  std::array<std::vector<Point>, 97> circles_;  // unit circles by segment count
};

// Colour bytes as the vertex format carries them; components are clamped, NaN becomes 0.
std::array<std::uint8_t, 4> color_bytes(Color color);

}  // namespace tarvex::platform
