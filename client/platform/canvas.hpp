// The immediate-mode drawing interface the renderer, HUD and menus draw through. The GL canvas
// puts it on screen; the recording canvas keeps every call for tests.
//
// Every shape is in the units of the current camera. Shapes with a non-finite coordinate or length
// are dropped whole, so one bad value in a scene cannot poison the frame.
#pragma once

#include "client/platform/camera.hpp"
#include "client/platform/color.hpp"
#include "client/platform/geometry.hpp"
#include "client/platform/image.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::platform {

struct MaterialId {
  std::uint32_t value = 0;
  friend constexpr bool operator==(MaterialId, MaterialId) = default;
};

enum class UniformType : std::uint8_t { Float, Vec2, Vec4 };

struct UniformDesc {
  std::string name;
  UniformType type = UniformType::Float;
};

struct UniformValue {
  UniformType type = UniformType::Float;
  std::array<float, 4> v{};

  static constexpr UniformValue of(float x) { return {UniformType::Float, {x, 0, 0, 0}}; }
  static constexpr UniformValue of(float x, float y) { return {UniformType::Vec2, {x, y, 0, 0}}; }
  static constexpr UniformValue of(float x, float y, float z, float w) {
    return {UniformType::Vec4, {x, y, z, w}};
  }
  friend constexpr bool operator==(const UniformValue&, const UniformValue&) = default;
};

// How a material's output meets what is already there.
enum class Blend : std::uint8_t {
  Alpha,    // source-alpha / one-minus-source-alpha
  Replace,  // written as is, alpha included: for passes that compute into a target
};

// A GLSL ES 1.00 shader pair. The vertex stage may read the attributes `position` (vec3),
// `texcoord` (vec2) and `color0` (vec4) and the uniforms `Model` and `Projection` (mat4); the
// fragment stage may sample `Texture`.
struct MaterialDesc {
  std::string vertex;
  std::string fragment;
  std::vector<UniformDesc> uniforms;
  Blend blend = Blend::Alpha;
};

enum class Filter : std::uint8_t { Linear, Nearest };

class Canvas {
 public:
  Canvas() = default;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  virtual ~Canvas() = default;

  // The drawing surface in pixels (may be 0 x 0 while minimised).
  virtual Size screen_size() const = 0;

  // Subsequent drawing goes through this camera into its destination.
  virtual void set_camera(const Camera2D& camera) = 0;
  virtual const Camera2D& camera() const = 0;
  // The pixel camera of the drawing surface.
  void set_screen_camera() { set_camera(Camera2D::pixels(screen_size())); }

  // Fills the current camera's whole destination.
  virtual void clear(Color color) = 0;
  virtual void fill_rect(Rect rect, Color color) = 0;
  // An outline `thickness` wide lying inside the rectangle.
  virtual void rect_outline(Rect rect, float thickness, Color color) = 0;
  virtual void fill_circle(Point centre, float radius, Color color) = 0;
  // A ring centred on the circle line, `thickness` wide.
  virtual void circle_outline(Point centre, float radius, float thickness, Color color) = 0;
  virtual void fill_triangle(Point a, Point b, Point c, Color color) = 0;
  // A band `thickness` wide centred on the segment, without caps.
  virtual void line(Point a, Point b, float thickness, Color color) = 0;

  // UTF-8 text at a whole-pixel size with the built-in font; `baseline_left` is the left end of
  // the baseline. Characters the font lacks show as the replacement glyph.
  virtual void text(std::string_view utf8, Point baseline_left, int size, Color color) = 0;
  // The advance width of the text at that size, the same number the drawing uses.
  virtual float measure_text(std::string_view utf8, int size) const = 0;

  // Off-screen colour targets; sizes are clamped to at least 1 x 1.
  virtual RenderTargetId create_render_target(Size size, Filter filter) = 0;
  virtual void resize_render_target(RenderTargetId target, Size size) = 0;
  virtual void destroy_render_target(RenderTargetId target) = 0;
  virtual Size render_target_size(RenderTargetId target) const = 0;
  // Draws the target's picture upright, stretched over `dest`, through the current material.
  virtual void draw_render_target(RenderTargetId target, Rect dest, Color tint) = 0;
  // Draws the part `source` of the target's picture (its pixels, top-left origin) over `dest`.
  virtual void draw_render_target_part(RenderTargetId target, Rect source, Rect dest,
                                       Color tint) = 0;

  // Fails with the compiler's or linker's log on one line.
  virtual std::expected<MaterialId, std::string> create_material(const MaterialDesc& desc) = 0;
  // Uniforms the material did not declare, or of another type, are ignored.
  virtual void set_uniform(MaterialId material, std::string_view name, UniformValue value) = 0;
  // Subsequent drawing uses this material; nothing: the default one.
  virtual void use_material(std::optional<MaterialId> material) = 0;

  // Pixel size of what `camera` draws into.
  Size destination_size(const Camera2D& camera) const {
    return camera.render_target ? render_target_size(*camera.render_target) : screen_size();
  }
  Point world_to_screen(const Camera2D& cam, Point world) const {
    return platform::world_to_screen(cam, destination_size(cam), world);
  }
  Point screen_to_world(const Camera2D& cam, Point screen) const {
    return platform::screen_to_world(cam, destination_size(cam), screen);
  }
};

// A render target that goes back to its canvas when its owner goes, and moves with its owner, so
// a class holding targets needs no hand-written moves. The canvas must outlive it.
class OwnedRenderTarget {
 public:
  OwnedRenderTarget(Canvas& canvas, Size size, Filter filter)
      : held_(&canvas, GiveBack{canvas.create_render_target(size, filter)}) {}

  RenderTargetId id() const { return held_.get_deleter().target; }

 private:
  struct GiveBack {
    RenderTargetId target;
    void operator()(Canvas* canvas) const { canvas->destroy_render_target(target); }
  };
  // The canvas pointer is what moves and empties; the deleter carries the target's id.
  std::unique_ptr<Canvas, GiveBack> held_;
};

}  // namespace tarvex::platform
