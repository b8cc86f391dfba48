#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/content/builtin.hpp"
#include "core/content/map.hpp"

namespace tarvex {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A playable 24 m x 20 m floor with both teams placed away from the middle.
MapDef base_map() {
  MapDef map;
  map.name = "Test";
  map.size = {24.0f, 20.0f};
  map.spawns = {{Team::Red, {0.0f, -8.0f}}, {Team::Blue, {0.0f, 8.0f}}};
  map.spawn_areas = {{Team::Red, {0.0f, -8.0f}, {4.0f, 2.0f}},
                     {Team::Blue, {0.0f, 8.0f}, {4.0f, 2.0f}}};
  return map;
}

Piece piece(PieceKind kind, Vec2 at, Vec2 size, float rotation = 0.0f) {
  return {kind, at, size, rotation, false};
}

std::string validation_message(const MapDef& map) {
  const auto error = map.validate();
  return error ? error->message() : "ok";
}

TEST(Validation, FirstFaultGivesItsExactMessage) {
  struct Case {
    const char* what;
    void (*change)(MapDef&);
    const char* message;
  };
  const Case cases[] = {
      {"flat floor",
       [](MapDef& m) {
         m.size = {24.0f, 0.0f};
       },
       "map size must be positive"},
      {"NaN floor",
       [](MapDef& m) {
         m.size = {kNaN, 10.0f};
       },
       "map size must be positive"},
      {"endless floor",
       [](MapDef& m) {
         m.size = {24.0f, kInf};
       },
       "map size must be finite"},
      {"endless spawn",
       [](MapDef& m) {
         m.spawns[0].at = {kInf, -8.0f};
       },
       "Red spawn at (inf, -8.0) is outside the floor"},
      {"endless target",
       [](MapDef& m) {
         m.targets = {{0.0f, -kInf}};
       },
       "practice target at (0.0, -inf) is outside the floor"},
      {"endless area",
       [](MapDef& m) {
         m.spawn_areas[1].size = {kInf, 2.0f};
       },
       "Blue spawn area at (0.0, 8.0) is empty or off the floor"},
      {"sticks out",
       [](MapDef& m) {
         m.pieces = {piece(PieceKind::Wall, {11.9f, 0.0f}, {0.5f, 1.0f})};
       },
       "piece #0 (Wall at (11.9, 0.0)) sticks out of the floor"},
      {"empty crate",
       [](MapDef& m) {
         m.pieces = {piece(PieceKind::Crate, {0.0f, 0.0f}, {0.0f, 1.0f})};
       },
       "piece #0 (Crate at (0.0, 0.0)): size must be positive"},
      {"negative zero size",
       [](MapDef& m) {
         m.pieces = {piece(PieceKind::Pad, {0.0f, 0.0f}, {1.0f, -0.0f})};
       },
       "piece #0 (Pad at (0.0, 0.0)): size must be positive"},
      {"infinite size",
       [](MapDef& m) {
         m.pieces = {piece(PieceKind::Crate, {0.0f, 0.0f}, {kInf, 1.0f})};
       },
       "piece #0 (Crate at (0.0, 0.0)): size must be positive"},
      {"infinite rotation",
       [](MapDef& m) {
         m.pieces = {piece(PieceKind::Crate, {0.0f, 0.0f}, {1.0f, 1.0f}, kInf)};
       },
       "piece #0 (Crate at (0.0, 0.0)): rotation must be a number"},
      {"NaN position",
       [](MapDef& m) {
         m.pieces = {piece(PieceKind::Crate, {kNaN, 0.0f}, {1.0f, 1.0f})};
       },
       "piece #0 (Crate at (NaN, 0.0)) sticks out of the floor"},
      {"no blue",
       [](MapDef& m) {
         m.spawns.pop_back();
         m.spawn_areas.pop_back();
       },
       "team Blue has no spawn point"},
      {"no red area", [](MapDef& m) { m.spawn_areas.erase(m.spawn_areas.begin()); },
       "team Red has no spawn area"},
      {"flat area",
       [](MapDef& m) {
         m.spawn_areas[0] = {Team::Red, {0.0f, -19.9f}, {0.0f, 2.0f}};
       },
       "Red spawn area at (0.0, -19.9) is empty or off the floor"},
      {"area off floor",
       [](MapDef& m) {
         m.spawn_areas[1].at = {0.0f, 9.5f};
       },
       "Blue spawn area at (0.0, 9.5) is empty or off the floor"},
      {"target off floor",
       [](MapDef& m) {
         m.targets = {{0.0f, 10.5f}};
       },
       "practice target at (0.0, 10.5) is outside the floor"},
      {"target in cabin",
       [](MapDef& m) {
         m.pieces = {piece(PieceKind::Pad, {2.0f, 2.0f}, {3.0f, 3.0f}),
                     piece(PieceKind::Cabin, {2.0f, 2.0f}, {2.0f, 2.0f})};
         m.targets = {{2.5f, 2.5f}};
       },
       "practice target at (2.5, 2.5) is inside piece #1"},
      {"spawn off floor",
       [](MapDef& m) {
         m.spawns[0].at = {12.5f, 0.0f};
       },
       "Red spawn at (12.5, 0.0) is outside the floor"},
      {"spawn in crate",
       [](MapDef& m) {
         m.pieces = {piece(PieceKind::Crate, {0.0f, 8.5f}, {1.0f, 1.0f})};
       },
       "Blue spawn at (0.0, 8.0) is inside piece #0"},
      {"narrow gap",
       [](MapDef& m) {
         m.pieces = {piece(PieceKind::Crate, {0.0f, 0.0f}, {1.0f, 1.0f}),
                     piece(PieceKind::Crate, {1.5f, 0.0f}, {1.0f, 1.0f})};
       },
       "piece #0 (Crate at (0.0, 0.0)) and piece #1 (Crate at (1.5, 0.0)) leave a 0.50 m gap; "
       "players get stuck in anything under 0.9 m, so close it or widen it"},
      {"gap to the outer wall",
       [](MapDef& m) {
         m.pieces = {piece(PieceKind::Crate, {11.0f, 0.0f}, {1.0f, 1.0f})};
       },
       "piece #0 (Crate at (11.0, 0.0)) and the outer wall leave a 0.50 m gap; players get stuck "
       "in anything under 0.9 m, so close it or widen it"},
      {"gap numbers count skipped markings",
       [](MapDef& m) {
         m.pieces = {piece(PieceKind::Step, {-5.0f, 0.0f}, {1.0f, 1.0f}),
                     piece(PieceKind::Crate, {0.0f, 0.0f}, {1.0f, 1.0f}),
                     piece(PieceKind::Crate, {0.0f, 1.3f}, {1.0f, 1.0f}, 90.0f)};
       },
       "piece #1 (Crate at (0.0, 0.0)) and piece #2 (Crate at (0.0, 1.3)) leave a 0.30 m gap; "
       "players get stuck in anything under 0.9 m, so close it or widen it"},
  };
  for (const Case& c : cases) {
    MapDef map = base_map();
    c.change(map);
    EXPECT_EQ(validation_message(map), c.message) << c.what;
  }
}

TEST(Validation, BoundariesThatPass) {
  const std::vector<std::vector<Piece>> passing = {
      {piece(PieceKind::Wall, {11.75f, 0.0f}, {0.5f, 1.0f})},  // ends exactly at the edge
      {piece(PieceKind::Crate, {0.0f, 0.0f}, {1.0f, 1.0f}),
       piece(PieceKind::Crate, {1.0f, 0.0f}, {1.0f, 1.0f})},  // touching
      {piece(PieceKind::Crate, {0.0f, 0.0f}, {1.0f, 1.0f}),
       piece(PieceKind::Crate, {2.0f, 0.0f}, {1.0f, 1.0f})},  // 1.0 m apart
      {piece(PieceKind::Crate, {0.0f, 0.0f}, {2.0f, 2.0f}),
       piece(PieceKind::Crate, {0.5f, 0.5f}, {2.0f, 0.2f}, 45.0f)},  // crossing, no corner inside
      {piece(PieceKind::Step, {11.0f, 0.0f}, {1.0f, 1.0f}),
       piece(PieceKind::Pad, {-11.0f, 0.0f}, {1.0f, 1.0f})},  // markings never make gaps
  };
  for (const auto& pieces : passing) {
    MapDef map = base_map();
    map.pieces = pieces;
    map.targets = {{11.0f, 0.0f}};  // on a Step: allowed
    EXPECT_EQ(validation_message(map), "ok") << pieces.size() << " pieces at " << pieces[0].at.x;
  }
}

TEST(Validation, HangarNarrowestGapIsBetweenPieces12And16) {
  // Moving crate 16 (and its mirror) 0.25 m closer to container 12 turns 1.1 m into 0.85 m.
  MapDef map = builtin::map("hangar").value();
  EXPECT_FALSE(map.validate().has_value());
  map.pieces[16].at.z += 0.25f;
  map.pieces[31].at.z -= 0.25f;
  const auto error = map.check_gaps();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(),
            "piece #12 (Container at (-5.5, -9.6)) and piece #16 (Crate at (-1.5, -12.25)) leave a "
            "0.85 m gap; players get stuck in anything under 0.9 m, so close it or widen it");
}

TEST(Geometry, FootprintAndShell) {
  const Piece p{PieceKind::Wall, {1.0f, 2.0f}, {4.0f, 2.0f}, 0.0f, false};
  const auto c = p.footprint();
  EXPECT_EQ(c[0], (Vec2{-1.0f, 1.0f}));  // north-west
  EXPECT_EQ(c[1], (Vec2{3.0f, 1.0f}));
  EXPECT_EQ(c[2], (Vec2{3.0f, 3.0f}));
  EXPECT_EQ(c[3], (Vec2{-1.0f, 3.0f}));

  // A positive rotation swings the piece's own east side toward the north (-z).
  const Piece turned{PieceKind::Wall, {0.0f, 0.0f}, {2.0f, 0.0f}, 90.0f, false};
  const auto t = turned.footprint();
  EXPECT_NEAR(t[1].x, 0.0f, 1e-6f);
  EXPECT_NEAR(t[1].z, -1.0f, 1e-6f);

  const auto walls = base_map().shell();
  EXPECT_EQ(walls[0].at, (Vec2{0.0f, -10.25f}));
  EXPECT_EQ(walls[0].size, (Vec2{25.0f, 0.5f}));
  EXPECT_EQ(walls[1].at, (Vec2{0.0f, 10.25f}));
  EXPECT_EQ(walls[2].at, (Vec2{-12.25f, 0.0f}));
  EXPECT_EQ(walls[3].size, (Vec2{0.5f, 20.0f}));
  EXPECT_TRUE(walls[3].unique);
}

}  // namespace
}  // namespace tarvex
