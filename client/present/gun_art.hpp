// Side views of the weapons for the HUD's weapon panel: flat-coloured shapes in a fixed design
// frame, picked by weapon name with the category's template as the fallback, drawn into any
// rectangle at any rotation and opacity with a drop shadow.
//
// The design frame is 100 units wide and 40 tall, origin top-left, y down, the muzzle to the
// right; its centre (50, 20) is the pivot of the drawing.
#pragma once

#include "client/platform/canvas.hpp"
#include "client/platform/color.hpp"
#include "client/platform/geometry.hpp"
#include "core/content/weapons.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvex::gun_art {

// The colour of a shape; the numbers are the palette indices of the drawings.
enum class Tone : std::uint8_t { Grey = 0, Dark = 1, Light = 2, Wood = 3, Accent = 4 };

enum class ShapeKind : std::uint8_t { Quad, Circle };

// A quadrilateral (filled as the triangles p0 p1 p2 and p0 p2 p3) or a circle (points[0] and
// radius), in design units.
struct Shape {
  ShapeKind kind = ShapeKind::Quad;
  Tone tone = Tone::Grey;
  std::array<platform::Point, 4> points{};
  float radius = 0.0f;

  friend constexpr bool operator==(const Shape&, const Shape&) = default;
};

using ShapeList = std::vector<Shape>;

constexpr Shape quad(Tone tone, platform::Point p0, platform::Point p1, platform::Point p2,
                     platform::Point p3) {
  return {ShapeKind::Quad, tone, {p0, p1, p2, p3}, 0.0f};
}
// The axis-aligned quadrilateral x0..x1 by y0..y1, corners clockwise from the top-left.
constexpr Shape rect(Tone tone, float x0, float x1, float y0, float y1) {
  return quad(tone, {x0, y0}, {x1, y0}, {x1, y1}, {x0, y1});
}
constexpr Shape circle(Tone tone, platform::Point centre, float radius) {
  return {ShapeKind::Circle, tone, {centre, {}, {}, {}}, radius};
}

// The colour a tone is drawn in; the accent is the caller's colour.
platform::Color tone_color(Tone tone, platform::Color accent);

// A telescopic sight spanning left..right, its tube top at `top` and `tube` tall; six shapes.
ShapeList scope(float left, float right, float top, float tube);

// The template drawing of a category, used for every weapon without a drawing of its own.
ShapeList generic(Category category);

// The drawing of a weapon: its own by exact name, otherwise its category's template.
ShapeList shapes_for(std::string_view name, Category category);

// The scale of the design frame in `target`: pixels per design unit, fitting 100 x 40 inside.
float scale_for(platform::Rect target);

// Draws a shape list centred in `target` the way `draw` draws a weapon.
void draw_shapes(platform::Canvas& canvas, const ShapeList& shapes, platform::Rect target,
                 platform::Color accent, float rotation, float opacity);

// Draws the weapon centred in `target`, rotated by `rotation` radians (clockwise on screen)
// about the picture's centre, at `opacity` in 0..1, shadow first.
void draw(platform::Canvas& canvas, std::string_view name, Category category, platform::Rect target,
          platform::Color accent, float rotation, float opacity);

}  // namespace tarvex::gun_art
