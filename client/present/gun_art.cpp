/*
 * Draws guns as lists of flat shapes laid out in a box 100 units wide and 40 high. A name is
 * looked up first among the individual drawings, then among a few variants built from a class
 * drawing, and finally falls back on its category's list. The list is then scaled to fit the
 * target, turned about the box's centre and painted twice, first as a shadow and then in colour.
 * Order within a list is paint order, so later shapes cover earlier ones.
 */
#include "client/present/gun_art.hpp"

#include "client/present/gun_art_guns.hpp"

#include <algorithm>
#include <cmath>

namespace tarvex::gun_art {

namespace {

using enum Tone;
using platform::Color;
using platform::Point;

constexpr Color kGrey{0.33f, 0.35f, 0.4f, 1.0f};
constexpr Color kDark{0.17f, 0.18f, 0.21f, 1.0f};
constexpr Color kLight{0.62f, 0.65f, 0.7f, 1.0f};
constexpr Color kWood{0.52f, 0.33f, 0.19f, 1.0f};
constexpr Color kShadow{0.02f, 0.025f, 0.03f, 1.0f};
// The middle of the 100 by 40 box; it lands on the target's centre and stays there under rotation.
constexpr Point kPivot{50.0f, 20.0f};

void append(ShapeList& list, const ShapeList& more) {
  list.insert(list.end(), more.begin(), more.end());
}

// The numbers of a rect are left, right, top and bottom. The first three parts leave y = 16.5 to
// 21 open, which makes the stock a frame.
ShapeList smg() {
  return {
      rect(Dark, 14, 20, 12, 25),
      rect(Dark, 20, 34, 13, 16.5f),
      rect(Dark, 20, 30, 21, 24),
      quad(Dark, {52, 21}, {59, 21}, {60, 35}, {53, 35}),
      quad(Grey, {40, 21}, {47, 21}, {45, 33}, {38, 33}),
      rect(Dark, 68, 82, 13.5f, 17),
      rect(Grey, 80, 86, 13, 17.5f),
      rect(Grey, 34, 68, 10, 21),
      rect(Light, 34, 68, 10, 11.5f),
      rect(Accent, 56, 66, 16, 18),
  };
}

// The dark strip from y = 7 to 10 is the rail that with_red_dot builds on, so moving one means
// moving the other.
ShapeList assault_rifle() {
  return {
      quad(Dark, {3, 12}, {20, 13}, {20, 21}, {3, 25}),
      rect(Dark, 20, 28, 13, 17),
      quad(Dark, {46, 21}, {54, 21}, {58, 36}, {50, 37}),
      quad(Grey, {34, 21}, {41, 21}, {39, 33}, {32, 33}),
      rect(Dark, 30, 58, 7, 10),
      rect(Dark, 76, 78, 6.5f, 10.5f),
      rect(Grey, 28, 60, 10, 21),
      rect(Light, 28, 60, 10, 11.5f),
      rect(Dark, 60, 80, 10.5f, 20),
      rect(Grey, 63, 77, 13, 14.5f),
      rect(Grey, 63, 77, 16, 17.5f),
      rect(Dark, 80, 92, 13.5f, 16.5f),
      rect(Grey, 92, 97, 12.5f, 17.5f),
      rect(Accent, 44, 58, 16, 18),
  };
}

ShapeList dmr() {
  ShapeList list{
      quad(Grey, {2, 13}, {24, 12}, {24, 22}, {2, 26}),
      rect(Dark, 42, 49, 20, 29),
      quad(Grey, {30, 20}, {37, 20}, {35, 31}, {28, 31}),
      rect(Grey, 24, 58, 11, 20),
      rect(Light, 24, 58, 11, 12.5f),
      rect(Dark, 58, 78, 12, 19),
      rect(Dark, 78, 95, 14, 16.5f),
      rect(Grey, 94, 98, 13, 17.5f),
      rect(Accent, 40, 56, 15, 17),
  };
  append(list, scope(28, 57.5f, 2, 5));
  return list;
}

ShapeList sniper() {
  ShapeList list{
      quad(Grey, {1, 11}, {26, 13}, {26, 23}, {1, 28}),
      rect(Dark, 10, 24, 9, 13),
      rect(Dark, 40, 46, 20, 26),
      quad(Grey, {30, 20}, {37, 20}, {36, 30}, {29, 30}),
      rect(Dark, 46, 48, 19, 23),
      circle(Light, {48, 23.5f}, 2.2f),
      rect(Grey, 26, 52, 12, 20),
      rect(Light, 26, 52, 12, 13.5f),
      rect(Dark, 52, 94, 14, 16.5f),
      rect(Grey, 93, 99, 12.5f, 18),
      rect(Accent, 28, 40, 17, 18.5f),
  };
  // With top 2.5 and tube 6 the scope's mounts end at 2.5 + 6 + 3.5 = 12, exactly the receiver's
  // top edge.
  append(list, scope(25, 58.5f, 2.5f, 6));
  return list;
}

ShapeList shotgun() {
  return {
      quad(Grey, {3, 13}, {26, 14}, {26, 21}, {3, 27}),
      quad(Grey, {30, 21}, {36, 21}, {32, 30}, {26, 29}),
      rect(Dark, 46, 97, 11.5f, 14.5f),
      rect(Dark, 46, 82, 15.5f, 18.5f),
      circle(Light, {95, 10.5f}, 1),
      rect(Dark, 26, 46, 11, 21),
      rect(Light, 26, 46, 11, 12.5f),
      rect(Grey, 56, 74, 14.5f, 21),
      rect(Dark, 59, 60.5f, 15, 21),
      rect(Dark, 63, 64.5f, 15, 21),
      rect(Dark, 67, 68.5f, 15, 21),
      rect(Dark, 71, 72.5f, 15, 21),
      rect(Accent, 28, 44, 15, 17),
  };
}

ShapeList pistol() {
  return {
      quad(Dark, {37, 22.5f}, {46, 22.5f}, {44, 35}, {34, 34}),
      rect(Dark, 46, 53, 26, 27.5f),
      rect(Dark, 36, 66, 19, 22.5f),
      rect(Dark, 66, 69, 14, 17),
      rect(Dark, 32, 34.5f, 10.5f, 12.5f),
      rect(Grey, 32, 68, 12, 19),
      rect(Light, 32, 68, 12, 13.3f),
      rect(Dark, 35, 36.5f, 13.5f, 18.5f),
      rect(Dark, 38, 39.5f, 13.5f, 18.5f),
      rect(Dark, 41, 42.5f, 13.5f, 18.5f),
      rect(Accent, 55, 64, 15, 16.5f),
  };
}

ShapeList pan() {
  return {
      rect(Dark, 6, 52, 18, 22),  rect(Accent, 6, 26, 17.5f, 22.5f), circle(Grey, {10, 20}, 1.2f),
      circle(Dark, {68, 20}, 16), circle(Grey, {68, 20}, 13.5f),     circle(Light, {63, 15}, 4),
  };
}

// A red-dot sight on the receiver's rail.
ShapeList with_red_dot(ShapeList list) {
  list.push_back(rect(Dark, 38, 50, 3, 7));
  list.push_back(rect(Accent, 48.5f, 49.5f, 3.5f, 6.5f));
  return list;
}

// The legs start at y = 16.5, the underside of the sniper's barrel, and lean across each other to
// form an X that crosses near y = 21.
ShapeList with_bipod(ShapeList list) {
  list.push_back(quad(Dark, {70, 16.5f}, {72, 16.5f}, {78, 30}, {76, 30}));
  list.push_back(quad(Dark, {74, 16.5f}, {76, 16.5f}, {70, 30}, {68, 30}));
  return list;
}

// The pump gun in wooden furniture: its stock, grip and fore-end, not its metal.
ShapeList in_wood(ShapeList list) {
  // Goes by tone alone among the quads, so a grey metal quad added to shotgun() would turn to wood
  // as well.
  for (Shape& shape : list) {
    if (shape.kind == ShapeKind::Quad && shape.tone == Grey) shape.tone = Wood;
  }
  return list;
}

Color times_alpha(Color color, float opacity) {
  return color.with_alpha(color.a * opacity);
}

}  // namespace

Color tone_color(Tone tone, Color accent) {
  switch (tone) {
    case Grey:
      return kGrey;
    case Dark:
      return kDark;
    case Light:
      return kLight;
    case Wood:
      return kWood;
    case Accent:
      return accent;
  }
  return kGrey;
}

// The parts are placed from both ends, so the length can vary, but it must exceed 16 units for the
// mounts to stay apart: one ends at left + 8 and the other begins at right - 8.
ShapeList scope(float left, float right, float top, float tube) {
  const float l = left;
  const float r = right;
  const float t = top;
  const float d = tube;
  return {
      rect(Dark, l + 6, l + 8, t + d, t + d + 3.5f),
      rect(Dark, r - 8, r - 6, t + d, t + d + 3.5f),
      rect(Dark, l + 2, r - 3, t + 1, t + d),
      rect(Dark, l, l + 5, t, t + d + 1),
      rect(Dark, r - 5, r, t - 0.5f, t + d + 1.5f),
      rect(Accent, r - 0.5f, r, t + 0.5f, t + d + 0.5f),
  };
}

ShapeList generic(Category category) {
  switch (category) {
    case Category::Smg:
      return smg();
    case Category::AssaultRifle:
      return assault_rifle();
    case Category::Dmr:
      return dmr();
    case Category::Sniper:
      return sniper();
    case Category::Shotgun:
      return shotgun();
    case Category::Pistol:
      return pistol();
    case Category::Melee:
      return pan();
  }
  return smg();
}

// Names are compared exactly, case included. An individual drawing wins, so a variant line has
// effect only while guns::drawing has nothing for that name.
ShapeList shapes_for(std::string_view name, Category category) {
  if (auto own = guns::drawing(name)) return std::move(*own);
  if (name == "M416") return with_red_dot(assault_rifle());
  if (name == "AWM") return with_bipod(sniper());
  if (name == "S1897") return in_wood(shotgun());
  return generic(category);
}

// The smaller ratio lets the whole box fit: a 200 by 60 target gives min(2, 1.5) = 1.5, a drawing
// 150 wide with 25 free on either side. Rotation is not considered, so a turned gun can reach past
// the target.
float scale_for(platform::Rect target) {
  // fmin takes the other quotient when one is not a number (a NaN or infinite width).
  return std::fmin(target.w / 100.0f, target.h / 40.0f);
}

void draw(platform::Canvas& canvas, std::string_view name, Category category, platform::Rect target,
          Color accent, float rotation, float opacity) {
  if (!(opacity > 0.0f)) return;  // nothing would show; also refuses a NaN opacity
  draw_shapes(canvas, shapes_for(name, category), target, accent, rotation, opacity);
}

void draw_shapes(platform::Canvas& canvas, const ShapeList& shapes, platform::Rect target,
                 Color accent, float rotation, float opacity) {
  if (!(opacity > 0.0f)) return;
  opacity = std::min(opacity, 1.0f);
  const float k = scale_for(target);
  const Point centre{target.x + target.w / 2.0f, target.y + target.h / 2.0f};
  const float cos_t = std::cos(rotation);
  const float sin_t = std::sin(rotation);

  // The shadow keeps its offset whatever the rotation: the light does not turn with the gun.
  const Point offsets[] = {{1.5f * k, 1.5f * k}, {0.0f, 0.0f}};
  // The whole shadow is painted before the coloured shapes, so no part casts onto another.
  for (int pass = 0; pass < 2; ++pass) {
    const Point origin = centre + offsets[pass];
    // Takes the pivot as origin, scales, rotates, then shifts to the pass's origin. For a 200 by
    // 80 target at (0, 0), k is 2 and the centre (100, 40): box point (60, 20) lands on (120, 40)
    // unrotated and on (100, 60) after a quarter turn.
    const auto map = [&](Point p) {
      const Point d = (p - kPivot) * k;
      return origin + Point{d.x * cos_t - d.y * sin_t, d.x * sin_t + d.y * cos_t};
    };
    for (const Shape& shape : shapes) {
      // Palette colours are opaque, so only the accent brings an alpha of its own.
      const Color color = pass == 0 ? kShadow.with_alpha(opacity)
                                    : times_alpha(tone_color(shape.tone, accent), opacity);
      if (shape.kind == ShapeKind::Circle) {
        canvas.fill_circle(map(shape.points[0]), shape.radius * k, color);
      } else {
        const Point p0 = map(shape.points[0]);
        const Point p2 = map(shape.points[2]);
        // The two triangles share the diagonal from point 0 to point 2, so the corners must be
        // listed in order around the outline and that diagonal must lie inside the shape.
        canvas.fill_triangle(p0, map(shape.points[1]), p2, color);
        canvas.fill_triangle(p0, p2, map(shape.points[3]), color);
      }
    }
  }
}

}  // namespace tarvex::gun_art
