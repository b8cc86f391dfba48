#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/platform/recording_canvas.hpp"
#include "client/present/gun_art.hpp"
#include "core/content/builtin.hpp"

namespace tarvex {
namespace {

using gun_art::ShapeKind;
using gun_art::ShapeList;
using gun_art::Tone;
using platform::Color;
using platform::OpKind;
using platform::Point;
using platform::RecordingCanvas;

constexpr Color kOrange = platform::palette::orange;
constexpr Color kShadow{0.02f, 0.025f, 0.03f, 1.0f};

// Allows a thousandth of a pixel, since scaled and rotated positions carry float rounding.
void expect_near(Point got, Point want) {
  EXPECT_NEAR(got.x, want.x, 1e-3f);
  EXPECT_NEAR(got.y, want.y, 1e-3f);
}

std::size_t accents(const ShapeList& list) {
  std::size_t n = 0;
  for (const auto& s : list) n += s.tone == Tone::Accent ? 1u : 0u;
  return n;
}

// Copies the last n shapes. The list must hold at least n, because the start is found by stepping
// back from the end.
ShapeList tail(const ShapeList& list, std::size_t n) {
  return {list.end() - static_cast<std::ptrdiff_t>(n), list.end()};
}

TEST(GunArt, ScaleFitsTheDesignFrame) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    platform::Rect r;
    float k;
  };
  // The scale is the smaller of width / 100 and height / 40: 290 x 104 gives min(2.9, 2.6) = 2.6,
  // and 50 x 400 gives min(0.5, 10) = 0.5. With a NaN width the height alone decides, 80 / 40 = 2.
  for (const Case c :
       {Case{{0, 0, 290, 104}, 2.6f},  // height-limited, not 2.9
        Case{{0, 0, 100, 40}, 1.0f}, Case{{5, 5, 400, 40}, 1.0f}, Case{{0, 0, 50, 400}, 0.5f},
        Case{{0, 0, nan, 80}, 2.0f}}) {  // a width that is not a number
    EXPECT_FLOAT_EQ(gun_art::scale_for(c.r), c.k) << c.r.w << " x " << c.r.h;
  }
}

// The pan is all circles after its handle, which makes positions and radii easy to read back.
TEST(GunArt, DrawsShadowThenPictureScaledAboutTheCentre) {
  RecordingCanvas canvas;
  gun_art::draw(canvas, "Pan", Category::Melee, {10, 20, 290, 104}, kOrange, 0.0f, 1.0f);
  const ShapeList pan = gun_art::generic(Category::Melee);
  // Two quads (two triangles each) and four circles, once per pass.
  ASSERT_EQ(canvas.count(OpKind::Triangle), 2u * 2u * 2u);
  // These counts must hold before the fixed indices below are used. Circles 0 to 3 are the shadow
  // and 4 to 7 the picture, so circle i has its shadow at i - 4. In the same way triangles 0 to 3
  // are shadow, 4 and 5 the handle, 6 and 7 the grip.
  ASSERT_EQ(canvas.count(OpKind::Circle), 2u * 4u);

  const float k = 2.6f;
  const Point centre{10 + 145, 20 + 52};
  const auto circles = canvas.of_kind(OpKind::Circle);
  // The frying pan's rim, dark circle (68, 20) r 16: shadow first, then the picture.
  const auto* shadow = circles[1];
  const auto* rim = circles[5];
  // The rim lies 68 - 50 = 18 units right of the pivot and level with it, so at scale 2.6 it lands
  // 46.8 px right of the centre, at (201.8, 72).
  expect_near(rim->points[0], centre + Point{18 * k, 0});
  EXPECT_FLOAT_EQ(rim->radius, 16 * k);
  EXPECT_EQ(rim->color, gun_art::tone_color(Tone::Dark, kOrange));
  // The shadow offset is 1.5 design units each way and grows with the scale, here 3.9 px.
  expect_near(shadow->points[0], rim->points[0] + Point{1.5f * k, 1.5f * k});
  EXPECT_EQ(shadow->color, kShadow);

  // The handle, rect x 6-52, y 18-22, as triangles (p0, p1, p2) and (p0, p2, p3).
  const auto tris = canvas.of_kind(OpKind::Triangle);
  // Corners are taken relative to the pivot (50, 20): x 6 becomes -44, x 52 becomes 2, and y 18 to
  // 22 becomes -2 to 2.
  const Point p0 = centre + Point{-44 * k, -2 * k};
  const Point p2 = centre + Point{2 * k, 2 * k};
  expect_near(tris[4]->points[0], p0);
  expect_near(tris[4]->points[1], centre + Point{2 * k, -2 * k});
  expect_near(tris[4]->points[2], p2);
  expect_near(tris[5]->points[0], p0);
  expect_near(tris[5]->points[1], p2);
  expect_near(tris[5]->points[2], centre + Point{-44 * k, 2 * k});
  // The grip is the accent and takes the caller's colour.
  EXPECT_EQ(tris[6]->color, kOrange);
}

TEST(GunArt, RotationTurnsThePictureButNotTheShadowOffset) {
  RecordingCanvas canvas;
  const float k = 1.0f;
  gun_art::draw(canvas, "Pan", Category::Melee, {0, 0, 100, 40}, kOrange,
                std::numbers::pi_v<float> / 2, 1.0f);
  const auto circles = canvas.of_kind(OpKind::Circle);
  // A quarter turn clockwise on screen: the pan, right of the pivot, ends up below it.
  expect_near(circles[5]->points[0], Point{50, 20 + 18 * k});
  // The offset is added after the turn: the rim is at (50, 38) and its shadow at (51.5, 39.5).
  // Turning the offset as well would put the shadow to the lower left.
  expect_near(circles[1]->points[0], circles[5]->points[0] + Point{1.5f * k, 1.5f * k});
}

TEST(GunArt, OpacityFadesEverythingShadowIncluded) {
  RecordingCanvas canvas;
  gun_art::draw(canvas, "AKM", Category::AssaultRifle, {0, 0, 290, 104}, kOrange, 0.0f, 0.0f);
  // Zero opacity records nothing at all, rather than invisible operations.
  EXPECT_TRUE(canvas.ops().empty());

  // A half-transparent accent shows that opacity multiplies the colour's own alpha, 0.5 x 0.4 =
  // 0.2, instead of replacing it. The other tones and the shadow start at 1 and end at 0.4.
  const Color accent{0.2f, 0.4f, 0.6f, 0.5f};
  gun_art::draw(canvas, "AKM", Category::AssaultRifle, {0, 0, 290, 104}, accent, 0.3f, 0.4f);
  ASSERT_FALSE(canvas.ops().empty());
  std::size_t accent_ops = 0;
  for (const auto& op : canvas.ops()) {
    if (op.color.r == accent.r && op.color.g == accent.g && op.color.b == accent.b) {
      EXPECT_FLOAT_EQ(op.color.a, 0.5f * 0.4f);
      ++accent_ops;
    } else {
      EXPECT_FLOAT_EQ(op.color.a, 0.4f);
    }
  }
  // The accent's shadow does not count here, because the shadow pass uses its own colour.
  EXPECT_EQ(accent_ops, 2u);  // one stripe, two triangles
}

TEST(GunArt, UnlistedNamesFallBackToTheirCategory) {
  struct Case {
    const char* name;
    Category category;
  };
  // Lookup needs the exact name: a change of case or a trailing space is enough to miss the
  // drawing and get the category's template.
  for (const Case c : {Case{"Pan", Category::Melee}, Case{"P1911", Category::Pistol},
                       Case{"akm", Category::AssaultRifle}, Case{"m24", Category::Sniper},
                       Case{"Thompson ", Category::Smg}, Case{"", Category::Shotgun},
                       Case{"Nerf", Category::Dmr}}) {
    EXPECT_EQ(gun_art::shapes_for(c.name, c.category), gun_art::generic(c.category)) << c.name;
  }
  // The name decides, whatever category the caller passes.
  EXPECT_EQ(gun_art::shapes_for("Kar98k", Category::Pistol),
            gun_art::shapes_for("Kar98k", Category::Sniper));
  // Without this check a lookup that always returned the template could pass the loop above.
  EXPECT_NE(gun_art::shapes_for("AKM", Category::AssaultRifle),
            gun_art::generic(Category::AssaultRifle));
}

TEST(GunArt, EveryDrawingHasItsLengthAndScope) {
  struct Case {
    const char* name;
    Category category;
    std::size_t own;
  };
  // The expected number is the whole list, and the sums show its parts: 8 + 6 is a body plus a
  // six-piece scope, 14 + 2 a template plus two extras, and 11 + 6 + 2 the sniper template with
  // its scope plus two more.
  for (const Case c :
       {Case{"UMP45", Category::Smg, 12}, Case{"Vector", Category::Smg, 10},
        Case{"Uzi", Category::Smg, 9}, Case{"Thompson", Category::Smg, 13},
        Case{"AKM", Category::AssaultRifle, 12}, Case{"SCAR-L", Category::AssaultRifle, 11},
        Case{"Groza", Category::AssaultRifle, 10}, Case{"Mini14", Category::Dmr, 12},
        Case{"SLR", Category::Dmr, 12}, Case{"S686", Category::Shotgun, 9},
        Case{"S12K", Category::Shotgun, 11}, Case{"P92", Category::Pistol, 9},
        Case{"R1895", Category::Pistol, 11}, Case{"SKS", Category::Dmr, 8 + 6},
        Case{"Kar98k", Category::Sniper, 8 + 6}, Case{"M24", Category::Sniper, 10 + 6},
        Case{"M416", Category::AssaultRifle, 14 + 2}, Case{"AWM", Category::Sniper, 11 + 6 + 2},
        Case{"S1897", Category::Shotgun, 13}}) {
    EXPECT_EQ(gun_art::shapes_for(c.name, c.category).size(), c.own) << c.name;
  }
  struct Scoped {
    const char* name;
    ShapeList sight;
  };
  for (const Scoped& s : {Scoped{"SKS", gun_art::scope(28, 55, 3, 4.5f)},
                          Scoped{"Kar98k", gun_art::scope(27, 56, 5, 4.5f)},
                          Scoped{"M24", gun_art::scope(29, 60, 3.5f, 5)}}) {
    // The scope must come last in the list for this to work. Passing Sniper for the SKS does no
    // harm, since a listed name outranks the category.
    EXPECT_EQ(tail(gun_art::shapes_for(s.name, Category::Sniper), 6), s.sight) << s.name;
  }
  EXPECT_EQ(tail(gun_art::generic(Category::Dmr), 6), gun_art::scope(28, 57.5f, 2, 5));
  EXPECT_EQ(tail(gun_art::generic(Category::Sniper), 6), gun_art::scope(25, 58.5f, 2.5f, 6));
}

TEST(GunArt, DerivedDrawingsExtendTheirTemplates) {
  const ShapeList rifle = gun_art::generic(Category::AssaultRifle);
  const ShapeList m416 = gun_art::shapes_for("M416", Category::AssaultRifle);
  EXPECT_EQ(ShapeList(m416.begin(), m416.begin() + 14), rifle);
  EXPECT_EQ(tail(m416, 2), (ShapeList{gun_art::rect(Tone::Dark, 38, 50, 3, 7),
                                      gun_art::rect(Tone::Accent, 48.5f, 49.5f, 3.5f, 6.5f)}));

  const ShapeList awm = gun_art::shapes_for("AWM", Category::Sniper);
  // The 17 shapes are the sniper template's 11 plus its six-piece scope, so here the scope is not
  // at the end.
  EXPECT_EQ(ShapeList(awm.begin(), awm.begin() + 17), gun_art::generic(Category::Sniper));
  EXPECT_EQ(awm[17], gun_art::quad(Tone::Dark, {70, 16.5f}, {72, 16.5f}, {78, 30}, {76, 30}));

  // S1897: the template's grey quadrilaterals in wood, everything else as it was.
  const ShapeList pump = gun_art::generic(Category::Shotgun);
  const ShapeList s1897 = gun_art::shapes_for("S1897", Category::Shotgun);
  // Must stop the test on a mismatch, because the loop indexes both lists by the template's size.
  ASSERT_EQ(s1897.size(), pump.size());
  std::size_t recoloured = 0;
  for (std::size_t i = 0; i < pump.size(); ++i) {
    EXPECT_EQ(s1897[i].points, pump[i].points);
    const bool grey_quad = pump[i].kind == ShapeKind::Quad && pump[i].tone == Tone::Grey;
    EXPECT_EQ(s1897[i].tone, grey_quad ? Tone::Wood : pump[i].tone) << i;
    recoloured += grey_quad ? 1u : 0u;
  }
  // Pins the number of changes, so the loop cannot pass merely because the template has no grey
  // quads.
  EXPECT_EQ(recoloured, 3u);  // stock, grip, pump
}

TEST(GunArt, ScopeIsSixRectanglesEndingInTheGlint) {
  const ShapeList s = gun_art::scope(27, 56, 5, 4.5f);
  ASSERT_EQ(s.size(), 6u);
  // Arguments run x from, x to, y from, y to. The first two pieces sit 6 to 8 units in from either
  // end: 27 + 6 = 33 and 56 - 6 = 50.
  EXPECT_EQ(s[0], gun_art::rect(Tone::Dark, 33, 35, 9.5f, 13));
  EXPECT_EQ(s[1], gun_art::rect(Tone::Dark, 48, 50, 9.5f, 13));
  EXPECT_EQ(s[2], gun_art::rect(Tone::Dark, 29, 53, 6, 9.5f));
  EXPECT_EQ(s[3], gun_art::rect(Tone::Dark, 27, 32, 5, 10.5f));
  EXPECT_EQ(s[4], gun_art::rect(Tone::Dark, 51, 56, 4.5f, 11));
  EXPECT_EQ(s[5], gun_art::rect(Tone::Accent, 55.5f, 56, 5.5f, 10));
}

// Every built-in weapon has a picture of its own or its category's that stays in the frame and
// carries the caller's accent; the named ones are all different from one another.
TEST(GunArt, BuiltInWeaponsAreInFrameAccentedAndDistinct) {
  const auto arsenal = builtin::weapons();
  ASSERT_TRUE(arsenal.has_value());
  ASSERT_EQ(arsenal->weapons.size(), 21u);
  std::set<std::vector<float>> seen;
  for (const WeaponDef& w : arsenal->weapons) {
    const ShapeList list = gun_art::shapes_for(w.name, w.category);
    // A scope's glint is itself an accent, so a scoped weapon has room for just one more.
    EXPECT_GE(accents(list), 1u) << w.name;
    EXPECT_LE(accents(list), 2u) << w.name;
    // Flattens the picture to numbers so that the set can compare pictures. Names stay out of the
    // key, or every weapon would count as different.
    std::vector<float> key;
    for (const auto& s : list) {
      // A quad has four corners to check; any other shape has one point, its centre, which the
      // radius widens. The pan's rim covers x 68 - 16 = 52 to 84 and y 4 to 36.
      const std::size_t corners = s.kind == ShapeKind::Quad ? 4 : 1;
      for (std::size_t i = 0; i < corners; ++i) {
        const Point p = s.points[i];
        EXPECT_TRUE(p.x - s.radius >= 0 && p.x + s.radius <= 100 && p.y - s.radius >= 0 &&
                    p.y + s.radius <= 40)
            << w.name << " leaves the frame at " << p.x << ", " << p.y;
        key.insert(key.end(), {p.x, p.y});
      }
      key.insert(key.end(), {s.radius, static_cast<float>(s.tone)});
    }
    // The insert fails on a duplicate. Two weapons of one category that both fell back to its
    // template would collide here, so a new weapon may need a drawing of its own.
    EXPECT_TRUE(seen.insert(key).second) << w.name << " looks like another weapon";
  }
}

}  // namespace
}  // namespace tarvex
