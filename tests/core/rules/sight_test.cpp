#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/content/builtin.hpp"
#include "core/rules/sight.hpp"

namespace tarvex {
namespace {

Piece square(PieceKind kind, Vec2 at = {0, 0}) {
  return Piece{kind, at, {2, 2}, 0.0f, false};
}

void expect_near(Vec2 got, Vec2 want) {
  EXPECT_NEAR(got.x, want.x, 1e-3f);
  EXPECT_NEAR(got.z, want.z, 1e-3f);
}

TEST(CanSee, OnlySightBlockingKindsHide) {
  EXPECT_TRUE(sight::can_see({}, {-5, 0}, {5, 0}));
  for (const PieceKind kind : {PieceKind::Wall, PieceKind::Container, PieceKind::Crate,
                               PieceKind::Helicopter, PieceKind::Rack}) {
    const std::vector<Piece> list{square(kind)};
    EXPECT_FALSE(sight::can_see(list, {-5, 0}, {5, 0}));
    EXPECT_TRUE(sight::can_see(list, {-5, 3}, {5, 3}));
    // Points inside a blocking piece neither see nor are seen.
    EXPECT_FALSE(sight::can_see(list, {0.5f, 0.5f}, {5, 5}));
    EXPECT_FALSE(sight::can_see(list, {5, 5}, {0.5f, 0.5f}));
  }
  for (const PieceKind kind : {PieceKind::Cabin, PieceKind::Pad, PieceKind::Step}) {
    const std::vector<Piece> list{square(kind)};
    EXPECT_TRUE(sight::can_see(list, {-5, 0}, {5, 0}));
  }
  // Grazing a side counts as blocked.
  const std::vector<Piece> wall{square(PieceKind::Wall)};
  EXPECT_FALSE(sight::can_see(wall, {-3, 1}, {3, 1}));
}

TEST(Shadows, EyeWestOfASquareShadowsThreeSides) {
  const std::vector<Piece> list{square(PieceKind::Crate)};
  const Vec2 eye{-5, 0};
  const auto quads = sight::shadows(list, eye);
  ASSERT_EQ(quads.size(), 3u);
  // North (c0c1), east (c1c2), south (c2c3) face away; the west side faces the eye.
  EXPECT_EQ(quads[0][0], (Vec2{-1, -1}));
  EXPECT_EQ(quads[0][1], (Vec2{1, -1}));
  EXPECT_EQ(quads[1][0], (Vec2{1, -1}));
  EXPECT_EQ(quads[1][1], (Vec2{1, 1}));
  EXPECT_EQ(quads[2][0], (Vec2{1, 1}));
  EXPECT_EQ(quads[2][1], (Vec2{-1, 1}));
  // The far edge lies 200 m out along the rays from the eye through the corners.
  const auto out = [&](Vec2 p) {
    const Vec2 v = p - eye;
    return p + v * (200.0f / length(v));
  };
  expect_near(quads[1][2], out({1, 1}));
  expect_near(quads[1][3], out({1, -1}));
  EXPECT_NEAR(length(quads[1][2] - Vec2{1, 1}), 200.0f, 1e-3f);
}

TEST(Shadows, EyeOffTheDiagonalShadowsTwoSides) {
  const std::vector<Piece> list{square(PieceKind::Wall)};
  const auto quads = sight::shadows(list, {-5, -5});
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_EQ(quads[0][0], (Vec2{1, -1}));  // east
  EXPECT_EQ(quads[1][0], (Vec2{1, 1}));   // south
}

TEST(Shadows, EyeInsideShadowsEverySide) {
  const std::vector<Piece> list{square(PieceKind::Wall)};
  EXPECT_EQ(sight::shadows(list, {0.2f, 0.1f}).size(), 4u);
  EXPECT_EQ(sight::shadows(list, {0, 0}).size(), 4u);
  // On a corner the two sides through it are edge-on and give nothing; the rays from the
  // eye through the other corners are still well defined.
  const auto eye_on_corner = sight::shadows(list, {1, 1});
  EXPECT_EQ(eye_on_corner.size(), 2u);
  for (const auto& q : eye_on_corner) {
    for (const Vec2 p : q) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.z));
  }
}

TEST(Shadows, SkipsCabinsAndFloorMarkingsAndKeepsPieceOrder) {
  const std::vector<Piece> list{square(PieceKind::Cabin), square(PieceKind::Pad),
                                square(PieceKind::Step), square(PieceKind::Rack, {10, 0}),
                                square(PieceKind::Crate, {-10, 0})};
  const auto quads = sight::shadows(list, {0, 5});
  // Eye south-west of the rack and south-east of the crate: two sides each, rack first.
  ASSERT_EQ(quads.size(), 4u);
  EXPECT_EQ(quads[0][0], (Vec2{9, -1}));
  EXPECT_EQ(quads[2][0], (Vec2{-11, -1}));
}

TEST(Shadows, RotatedPieceUsesItsFootprint) {
  const std::vector<Piece> list{Piece{PieceKind::Container, {0, 0}, {4, 2}, 90.0f, false}};
  const auto corners = list[0].footprint();
  const auto quads = sight::shadows(list, {-10, 0});
  ASSERT_EQ(quads.size(), 3u);
  for (const auto& q : quads) {
    // Each shadow starts on a side of the turned rectangle.
    bool starts_at_corner = false;
    for (const Vec2 c : corners) starts_at_corner = starts_at_corner || q[0] == c;
    EXPECT_TRUE(starts_at_corner);
  }
}

TEST(Shadows, HangarFromTheRedBase) {
  const MapDef hangar = builtin::map("hangar").value();
  std::vector<Piece> pieces;
  for (const Piece& p : hangar.shell()) pieces.push_back(p);
  pieces.insert(pieces.end(), hangar.pieces.begin(), hangar.pieces.end());
  const auto quads = sight::shadows(pieces, {0, -19});
  std::size_t blocking = 0;
  for (const Piece& p : pieces) blocking += blocks_sight(p.kind) ? 1u : 0u;
  EXPECT_GE(quads.size(), blocking);  // every piece outside the eye hides behind 2 or 3 sides
  EXPECT_LE(quads.size(), 3 * blocking);
}

}  // namespace
}  // namespace tarvex
