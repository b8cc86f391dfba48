#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/content/builtin.hpp"
#include "core/rng.hpp"
#include "core/rules/collision.hpp"

namespace tarvex {
namespace {

Piece piece(PieceKind kind, Vec2 at, Vec2 size, float rotation_deg = 0.0f) {
  return Piece{kind, at, size, rotation_deg, false};
}

TEST(SegmentEntry, SlabTestOnATwoMetreSquare) {
  const Piece square = piece(PieceKind::Crate, {0, 0}, {2, 2});
  struct Case {
    Vec2 a, b;
    std::optional<float> t;
  };
  const Case cases[] = {
      {{-3, 0}, {3, 0}, 1.0f / 3.0f},       // straight through
      {{-3, 2}, {3, 2}, std::nullopt},      // passes above
      {{-3, 1}, {3, 1}, 1.0f / 3.0f},       // runs along the side: touching counts
      {{0, 0}, {3, 0}, 0.0f},               // starts inside
      {{-3, 0}, {-1.5f, 0}, std::nullopt},  // stops short
      {{-3, -3}, {3, 3}, 1.0f / 3.0f},      // diagonal, through the corner region
      {{-2, 0}, {-2, 0}, std::nullopt},     // a point outside
      {{0.5f, 0.5f}, {0.5f, 0.5f}, 0.0f},   // a point inside
      {{-2, 0}, {-3, 5}, std::nullopt},     // heading away
  };
  for (const Case& c : cases) {
    const auto t = collision::segment_entry(square, c.a, c.b);
    ASSERT_EQ(t.has_value(), c.t.has_value()) << c.a.x << "," << c.a.z << " -> " << c.b.x;
    if (c.t) {
      EXPECT_NEAR(*t, *c.t, 1e-6f);
    }
  }
}

TEST(SegmentEntry, GrazingACornerMeets) {
  const Piece square = piece(PieceKind::Wall, {0, 0}, {2, 2});
  // The line x + z = -2 touches the square only at its corner (-1, -1).
  const auto t = collision::segment_entry(square, {-2, 0}, {0, -2});
  ASSERT_TRUE(t.has_value());
  EXPECT_NEAR(*t, 0.5f, 1e-6f);
}

TEST(SegmentEntry, WorksInThePieceFrame) {
  // A 4 m x 0.5 m wall turned a quarter: it now runs north-south.
  const Piece wall = piece(PieceKind::Wall, {5, 0}, {4, 0.5f}, 90.0f);
  const auto across = collision::segment_entry(wall, {0, 1.5f}, {10, 1.5f});
  ASSERT_TRUE(across.has_value());
  EXPECT_NEAR(*across, 0.475f, 1e-5f);
  EXPECT_FALSE(collision::segment_entry(wall, {0, 2.5f}, {10, 2.5f}));
  // The kind does not matter to the raw test.
  EXPECT_TRUE(collision::segment_entry(piece(PieceKind::Pad, {0, 0}, {2, 2}), {-3, 0}, {3, 0}));
}

TEST(SegmentEntry, FastRejectNeverHidesATouch) {
  const Piece turned = piece(PieceKind::Container, {1, -2}, {2.4f, 4}, 20.0f);
  const collision::Box box = collision::Box::of(turned);
  for (int i = 0; i < 400; ++i) {
    const float u = static_cast<float>(i) * 0.37f;
    const Vec2 a{std::cos(u) * 4.0f + 1.0f, std::sin(u * 1.3f) * 5.0f - 2.0f};
    const Vec2 b{std::sin(u * 0.7f) * 4.0f + 1.0f, std::cos(u * 2.1f) * 5.0f - 2.0f};
    if (collision::segment_entry(turned, a, b)) {
      EXPECT_FALSE(collision::surely_misses(box, a, b)) << i;
    }
  }
}

// The grid must find the same first piece as testing every piece, for short and long segments,
// segments leaving the floor, and segments that are points.
TEST(BoxGrid, NarrowsWithoutLosingAnyHit) {
  const MapDef hangar = builtin::map("hangar").value();
  std::vector<collision::Box> boxes;
  for (const Piece& p : hangar.shell()) boxes.push_back(collision::Box::of(p));
  for (const Piece& p : hangar.pieces) boxes.push_back(collision::Box::of(p));
  const auto grid =
      collision::BoxGrid::of(boxes, [](const collision::Box& b) { return blocks_sight(b.kind); });
  Rng rng(5);
  const auto coord = [&](float half) {
    return static_cast<float>(rng.signed_unit() * 1.2 * static_cast<double>(half));
  };
  for (int i = 0; i < 4000; ++i) {
    const Vec2 a{coord(12), coord(22)};
    const float len =
        i % 4 == 0 ? 0.0f : static_cast<float>(rng.unit()) * (i % 7 == 0 ? 30.0f : 2.0f);
    const auto angle = static_cast<float>(rng.unit() * 6.283185307179586);
    const Vec2 b = a + Vec2{std::cos(angle), std::sin(angle)} * len;

    std::optional<float> everywhere;
    for (const collision::Box& box : boxes) {
      if (!blocks_sight(box.kind)) continue;
      const auto t = collision::segment_entry(box, a, b);
      if (t && (!everywhere || *t < *everywhere)) everywhere = t;
    }
    std::optional<float> narrowed;
    const auto test = [&](std::uint32_t k) {
      const auto t = collision::segment_entry(boxes[k], a, b);
      if (t && (!narrowed || *t < *narrowed)) narrowed = t;
    };
    const auto near = grid.near(a, b);
    if (near.all) {
      for (const std::uint32_t k : grid.everything()) test(k);
    } else {
      for (const auto cell : near.cells) {
        for (const std::uint32_t k : cell) test(k);
      }
    }
    ASSERT_EQ(narrowed, everywhere) << i;
  }
}

TEST(Resolve, PushesStraightOutOfAFace) {
  const std::vector<Piece> walls{piece(PieceKind::Wall, {0, 0}, {2, 1})};
  // The south face is at z = 0.5; 0.2 m from it is 0.1 m inside the circle's reach.
  const Vec2 out = collision::resolve(walls, {0.3f, 0.7f}, 0.3f);
  EXPECT_FLOAT_EQ(out.x, 0.3f);
  EXPECT_NEAR(out.z, 0.8f, 1e-6f);
  // At 0.3 m or farther nothing moves.
  EXPECT_EQ(collision::resolve(walls, {0.3f, 0.8f}, 0.3f), (Vec2{0.3f, 0.8f}));
  EXPECT_EQ(collision::resolve(walls, {0.3f, 1.5f}, 0.3f), (Vec2{0.3f, 1.5f}));
}

TEST(Resolve, CentreInsideLeavesAcrossTheNearerSide) {
  const std::vector<Piece> walls{piece(PieceKind::Wall, {0, 0}, {2, 1})};
  // Near the long (south) face: penetrations px = 0.8, pz = 0.1.
  const Vec2 south = collision::resolve(walls, {0.2f, 0.4f}, 0.3f);
  EXPECT_FLOAT_EQ(south.x, 0.2f);
  EXPECT_NEAR(south.z, 0.8f, 1e-6f);
  // Near the west end: px = 0.1 < pz = 0.4, so out to the west.
  const Vec2 west = collision::resolve(walls, {-0.9f, 0.1f}, 0.3f);
  EXPECT_NEAR(west.x, -1.3f, 1e-6f);
  EXPECT_FLOAT_EQ(west.z, 0.1f);
  // Dead centre of a square: a tie goes along z, and +0 counts as positive.
  const std::vector<Piece> square{piece(PieceKind::Crate, {0, 0}, {2, 2})};
  EXPECT_EQ(collision::resolve(square, {0, 0}, 0.3f), (Vec2{0, 1.3f}));
  // A local -0 (from the centre (-0, -0)) is negative.
  EXPECT_EQ(collision::resolve(square, {-0.0f, -0.0f}, 0.3f), (Vec2{0, -1.3f}));
}

TEST(Resolve, RotatedPiecePushesAlongItsOwnAxes) {
  const std::vector<Piece> walls{piece(PieceKind::Wall, {0, 0}, {4, 1}, 90.0f)};
  // Turned a quarter, the long faces point east and west.
  const Vec2 out = collision::resolve(walls, {0.6f, 0.0f}, 0.3f);
  EXPECT_NEAR(out.x, 0.8f, 1e-5f);
  EXPECT_NEAR(out.z, 0.0f, 1e-5f);
}

TEST(Resolve, KindsThatBlockBodies) {
  for (const PieceKind kind : {PieceKind::Wall, PieceKind::Container, PieceKind::Crate,
                               PieceKind::Helicopter, PieceKind::Cabin, PieceKind::Rack}) {
    const std::vector<Piece> list{piece(kind, {0, 0}, {2, 2})};
    EXPECT_NE(collision::resolve(list, {0, 1.1f}, 0.3f), (Vec2{0, 1.1f}));
  }
  for (const PieceKind kind : {PieceKind::Pad, PieceKind::Step}) {
    const std::vector<Piece> list{piece(kind, {0, 0}, {2, 2})};
    EXPECT_EQ(collision::resolve(list, {0, 0.5f}, 0.3f), (Vec2{0, 0.5f}));
  }
}

TEST(Resolve, WedgedCircleStopsAfterFourPasses) {
  // A narrow V opening to the north: each wall pushes the circle into the other and it creeps
  // up the groove a little per pass, so the pass limit shows in the result.
  const std::vector<Piece> groove{piece(PieceKind::Wall, {-1, 0}, {2, 10}, 10.0f),
                                  piece(PieceKind::Wall, {1, 0}, {2, 10}, -10.0f)};
  const Vec2 start{0.05f, -1.0f};
  const auto replay = [&](int passes) {
    Vec2 c = start;
    for (int pass = 0; pass < passes; ++pass) {
      for (const Piece& w : groove) c = collision::resolve(std::span(&w, 1), c, 0.3f);
    }
    return c;
  };
  const Vec2 out = collision::resolve(groove, start, 0.3f);
  EXPECT_NEAR(out.x, replay(4).x, 1e-5f);
  EXPECT_NEAR(out.z, replay(4).z, 1e-5f);
  EXPECT_GT(std::fabs(out.z - replay(3).z), 1e-3f);
  EXPECT_GT(std::fabs(out.z - replay(5).z), 1e-3f);
  // Returned while still overlapping: another call keeps pushing.
  EXPECT_NE(collision::resolve(groove, out, 0.3f), out);
}

}  // namespace
}  // namespace tarvex
