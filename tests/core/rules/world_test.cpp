#include <cmath>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/content/builtin.hpp"
#include "core/rules/world.hpp"

namespace tarvex::world {
namespace {

namespace ev = event;

// An open 40 m square floor with the player at the origin, facing south.
World open_floor(std::vector<Vec2> targets, std::vector<Piece> pieces = {}) {
  MapDef map;
  map.name = "Test";
  map.size = {40, 40};
  map.spawns = {{Team::Blue, {5, 5}}, {Team::Red, {0, 0}}, {Team::Red, {1, 0}}};
  map.targets = std::move(targets);
  map.pieces = std::move(pieces);
  Rng rng(7);
  return World::create(std::move(map), builtin::weapons().value(), builtin::movement().value(),
                       rng);
}

Piece piece(PieceKind kind, Vec2 at, Vec2 size) {
  return Piece{kind, at, size, 0.0f, false};
}

template <typename E>
bool is(const Event& e) {
  return std::holds_alternative<E>(e);
}

InputState walking(Vec2 axis, Vec2 aim = {0, 10}) {
  InputState in;
  in.move_axis = axis;
  in.aim_at = aim;
  return in;
}

TEST(WorldCreate, InitialStateOnTheHangar) {
  Rng rng(42);
  const MapDef map = builtin::map("hangar").value();
  const World w = World::create(map, builtin::weapons().value(), builtin::movement().value(), rng);
  ASSERT_EQ(w.pieces.size(), 4 + map.pieces.size());
  EXPECT_EQ(w.pieces[0].at, map.shell()[0].at);
  EXPECT_EQ(w.pieces[4].kind, map.pieces[0].kind);
  EXPECT_EQ(w.position, (Vec2{-2.5f, -19.0f}));  // the first Red spawn
  EXPECT_EQ(w.facing, (Vec2{0, 1}));
  ASSERT_EQ(w.chain.size(), 15u);
  EXPECT_EQ(w.slot, 0u);
  EXPECT_EQ(w.gun.name, w.chain[0].name);
  EXPECT_EQ(w.ammo, w.chain[0].magazine);
  EXPECT_FALSE(w.reload_left);
  EXPECT_EQ(w.cooldown, 0.0f);
  EXPECT_EQ(w.swap_left, 0.4f);
  ASSERT_EQ(w.targets.size(), map.targets.size());
  for (const Target& t : w.targets) {
    EXPECT_EQ(t.health, 100.0f);
    EXPECT_EQ(t.full_health, 100.0f);
  }
  EXPECT_TRUE(w.bullets.empty() && w.events.empty());
  EXPECT_FALSE(w.won);
  // The chain comes from the generator passed in.
  Rng again(42);
  EXPECT_EQ(World::create(map, w.arsenal, w.movement, again).chain[9].name, w.chain[9].name);
}

TEST(WorldMove, DiagonalIsNormalisedAndNorthIsMinusZ) {
  World w = open_floor({});
  w.move_player(walking({1, 1}), 1.0f);
  const float leg = 4.5f / std::sqrt(2.0f);
  EXPECT_NEAR(w.position.x, leg, 1e-4f);
  EXPECT_NEAR(w.position.z, -leg, 1e-4f);
  EXPECT_NEAR(length(w.position), 4.5f, 1e-4f);

  World s = open_floor({});
  InputState in = walking({-0.5f, 0});
  in.sprint = true;
  s.move_player(in, 1.0f);  // shorter than 1: used as given
  EXPECT_NEAR(s.position.x, -3.25f, 1e-4f);
}

TEST(WorldMove, SubStepsKeepFastBodiesOutOfThinWalls) {
  // A 0.1 m wall 1 m east: half a second of sprinting would jump it in one step.
  World w = open_floor({}, {piece(PieceKind::Wall, {1, 0}, {0.1f, 4})});
  InputState in = walking({1, 0});
  in.sprint = true;
  w.move_player(in, 0.5f);
  EXPECT_NEAR(w.position.x, 0.65f, 1e-4f);
}

TEST(WorldMove, AFiftyMillisecondFrameTakesSixSteps) {
  // At 50 m/s a 0.1 m wall is tunnelled through, and where the body ends up depends on the
  // step length: six steps of 0.4167 m end at 2.6 m (five would end at 2.85, seven at 2.78).
  World w = open_floor({}, {piece(PieceKind::Wall, {1, 0}, {0.1f, 4})});
  w.movement.walk_speed = 50.0f;
  w.move_player(walking({1, 0}), 0.05f);
  EXPECT_NEAR(w.position.x, 2.6f, 1e-4f);
}

TEST(WorldMove, TargetsHoldThePlayerOffEvenInAZeroFrame) {
  World w = open_floor({{0, 0.3f}, {3, 3}});
  w.move_player(walking({0, 0}), 0.0f);  // one step of length zero still pushes
  EXPECT_NEAR(w.position.z, -0.3f, 1e-6f);
  EXPECT_NEAR(w.position.x, 0.0f, 1e-6f);

  // Exactly on a target's centre: put 0.6 m south of it.
  World on = open_floor({{0, 0}});
  on.move_player(walking({0, 0}), 0.0f);
  EXPECT_EQ(on.position, (Vec2{0, 0.6f}));

  // A fallen target is walked through.
  World fallen = open_floor({{0, 0}});
  fallen.targets[0].health = 0.0f;
  fallen.move_player(walking({0, 0}), 0.0f);
  EXPECT_EQ(fallen.position, (Vec2{0, 0}));
}

TEST(WorldMove, TurnsTowardTheAimUnlessOnIt) {
  World w = open_floor({});
  w.move_player(walking({0, 0}, {3, -4}), 0.016f);
  EXPECT_NEAR(w.facing.x, 0.6f, 1e-6f);
  EXPECT_NEAR(w.facing.z, -0.8f, 1e-6f);
  w.move_player(walking({0, 0}, w.position), 0.016f);
  EXPECT_NEAR(w.facing.x, 0.6f, 1e-6f);
}

Bullet bullet(Vec2 at, Vec2 dir, float range = 50.0f, float damage = 10.0f) {
  return Bullet{at, dir, damage, range};
}

TEST(WorldBullets, FlyTheirRangeAndVanishSilently) {
  World w = open_floor({});
  w.bullets = {bullet({0, 0}, {1, 0}, 5.0f), bullet({0, 0}, {0, 1}, 20.0f)};
  w.fly_bullets(0.1f);
  ASSERT_EQ(w.bullets.size(), 1u);  // the 5 m one went 5 m, not 9, and is gone
  EXPECT_NEAR(w.bullets[0].position.z, 9.0f, 1e-5f);
  EXPECT_NEAR(w.bullets[0].range_left, 11.0f, 1e-5f);
  EXPECT_TRUE(w.events.empty());
}

TEST(WorldBullets, StrikePiecesButNotCabinsOrMarkings) {
  World w = open_floor(
      {}, {piece(PieceKind::Crate, {5, 0}, {2, 2}), piece(PieceKind::Cabin, {0, 5}, {2, 2}),
           piece(PieceKind::Pad, {-5, 0}, {2, 2})});
  w.bullets = {bullet({0, 0}, {1, 0}), bullet({0, 0}, {0, 1}), bullet({0, 0}, {-1, 0})};
  w.fly_bullets(0.1f);
  ASSERT_EQ(w.events.size(), 1u);
  const auto& impact = std::get<ev::Impact>(w.events[0]);
  EXPECT_NEAR(impact.at.x, 4.0f, 1e-5f);
  EXPECT_EQ(w.bullets.size(), 2u);  // the others flew on, in order
  EXPECT_EQ(w.bullets[0].direction, (Vec2{0, 1}));
}

TEST(WorldBullets, PiecesChangedAfterCreationStillCount) {
  World w = open_floor({});
  w.bullets = {bullet({0, 0}, {1, 0})};
  w.fly_bullets(0.01f);  // the piece cache is built here
  w.pieces.push_back(piece(PieceKind::Crate, {2, 0}, {1, 1}));
  w.fly_bullets(0.1f);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_NEAR(std::get<ev::Impact>(w.events[0]).at.x, 1.5f, 1e-5f);
}

TEST(WorldBullets, TargetOrWallWhicheverComesFirst) {
  // Target centre 3 m east; a wall's face at 3.5 m (behind it) or 2.5 m (in front).
  World behind = open_floor({{3, 0}}, {piece(PieceKind::Wall, {4, 0}, {1, 2})});
  behind.bullets = {bullet({0, 0}, {1, 0})};
  behind.fly_bullets(0.1f);
  ASSERT_EQ(behind.events.size(), 1u);
  const auto& hit = std::get<ev::Hit>(behind.events[0]);
  EXPECT_NEAR(hit.at.x, 2.7f, 1e-5f);
  EXPECT_EQ(hit.damage, 10.0f);
  EXPECT_EQ(behind.targets[0].health, 90.0f);
  EXPECT_TRUE(behind.bullets.empty());

  World front = open_floor({{3, 0}}, {piece(PieceKind::Wall, {2, 0}, {1, 2})});
  front.bullets = {bullet({0, 0}, {1, 0})};
  front.fly_bullets(0.1f);
  ASSERT_EQ(front.events.size(), 1u);
  EXPECT_TRUE(is<ev::Impact>(front.events[0]));
  EXPECT_EQ(front.targets[0].health, 100.0f);

  // Both met at the start (the bullet starts inside a wall and a target): the target wins.
  World tie = open_floor({{2, 0}}, {piece(PieceKind::Wall, {2, 0}, {1, 1})});
  tie.bullets = {bullet({2.1f, 0}, {1, 0})};
  tie.fly_bullets(0.1f);
  ASSERT_EQ(tie.events.size(), 1u);
  EXPECT_EQ(std::get<ev::Hit>(tie.events[0]).at, (Vec2{2.1f, 0}));
}

TEST(WorldBullets, NearestStandingTargetTakesTheHit) {
  // The farther target is listed first; the fallen one is nearest of all.
  World w = open_floor({{6, 0}, {4, 0}, {2, 0}});
  w.targets[2].health = 0.0f;
  w.bullets = {bullet({0, 0}, {1, 0})};
  w.fly_bullets(0.1f);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(std::get<ev::Hit>(w.events[0]).target, 1u);
  EXPECT_EQ(w.targets[0].health, 100.0f);

  // A bullet fired from within a target's circle hits it at its start point.
  World close = open_floor({{0.2f, 0}});
  close.bullets = {bullet({0, 0}, {-1, 0})};
  close.fly_bullets(0.1f);
  ASSERT_EQ(close.events.size(), 1u);
  EXPECT_EQ(std::get<ev::Hit>(close.events[0]).at, (Vec2{0, 0}));

  // A miss by more than 0.3 m flies by.
  World wide = open_floor({{3, 0.31f}});
  wide.bullets = {bullet({0, 0}, {1, 0})};
  wide.fly_bullets(0.1f);
  EXPECT_TRUE(wide.events.empty());
}

TEST(WorldSwing, PanReachAngleAndCover) {
  // Facing east from the origin; the pan reaches 1.4 + 0.3 m within 50 degrees.
  const float a40 = 40.0f * 3.14159265f / 180.0f;
  const float a60 = 60.0f * 3.14159265f / 180.0f;
  World w = open_floor({{1.6f, 0},                                      // 0 hit
                        {1.6f * std::cos(a40), 1.6f * std::sin(a40)},   // 1 hit
                        {1.6f * std::cos(a60), -1.6f * std::sin(a60)},  // 2 too wide
                        {1.75f, 0.5f},                                  // 3 too far
                        {-1, 0},                                        // 4 behind
                        {0, -1.5f},                                     // 5 behind a wall
                        {1.2f, -0.8f}},                                 // 6 behind a cabin
                       {piece(PieceKind::Wall, {0.2f, -0.8f}, {1, 0.1f}),
                        piece(PieceKind::Cabin, {0.8f, -0.5f}, {0.2f, 0.2f})});
  w.position = {0, 0};
  w.facing = {1, 0};
  w.targets[5].position = {1.0f, -1.3f};  // 31 degrees off, but the wall is in the way
  const WeaponDef pan = w.chain.back();
  ASSERT_EQ(pan.name, "Pan");
  w.swing(pan);
  std::vector<std::size_t> hit;
  for (const Event& e : w.events) {
    if (const auto* h = std::get_if<ev::Hit>(&e)) hit.push_back(h->target);
  }
  EXPECT_EQ(hit, (std::vector<std::size_t>{0, 1, 6}));
  EXPECT_EQ(w.targets[0].health, 40.0f);
  EXPECT_EQ(std::get<ev::Hit>(w.events[0]).at, w.targets[0].position);

  // Fallen targets are ignored.
  World down = open_floor({{1, 0}});
  down.facing = {1, 0};
  down.targets[0].health = 0.0f;
  down.swing(pan);
  EXPECT_TRUE(down.events.empty());
}

TEST(WorldDamage, KillAdvancesTheChain) {
  World w = open_floor({{3, 4}});
  w.slot = 2;
  w.gun = w.chain[2];
  w.targets[0].health = 30.0f;
  w.targets[0].since_hit = 2.0f;
  w.reload_left = 1.0f;
  w.ammo = 0;
  w.cooldown = 0.2f;
  w.damage(0, 45.0f, {2.8f, 3.9f});
  ASSERT_EQ(w.events.size(), 3u);
  const auto& hit = std::get<ev::Hit>(w.events[0]);
  EXPECT_EQ(hit.damage, 45.0f);
  EXPECT_EQ(hit.at, (Vec2{2.8f, 3.9f}));
  EXPECT_NEAR(hit.direction.x, 0.6f, 1e-6f);
  EXPECT_NEAR(hit.direction.z, 0.8f, 1e-6f);
  EXPECT_EQ(std::get<ev::Kill>(w.events[1]).at, (Vec2{3, 4}));
  const auto& next = std::get<ev::NewWeapon>(w.events[2]);
  EXPECT_EQ(next.slot, 3u);
  EXPECT_EQ(next.name, w.chain[3].name);

  EXPECT_EQ(w.targets[0].health, 0.0f);
  EXPECT_EQ(w.targets[0].respawn_in, 3.0f);
  EXPECT_EQ(w.targets[0].since_hit, 0.0f);
  EXPECT_EQ(w.slot, 3u);
  EXPECT_EQ(w.gun.name, w.chain[3].name);
  EXPECT_EQ(w.ammo, w.chain[3].magazine);
  EXPECT_FALSE(w.reload_left);
  EXPECT_EQ(w.cooldown, 0.0f);
  EXPECT_EQ(w.swap_left, 0.4f);

  // A fallen target still reports the hit and nothing else changes.
  w.events.clear();
  w.targets[0].respawn_in = 1.0f;
  w.damage(0, 10.0f, {3, 4});
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_TRUE(is<ev::Hit>(w.events[0]));
  EXPECT_EQ(w.targets[0].respawn_in, 1.0f);
  EXPECT_EQ(w.slot, 3u);

  // A target under the player gives the blow the east direction.
  World under = open_floor({{0, 0}});
  under.damage(0, 5.0f, {0, 0});
  EXPECT_EQ(std::get<ev::Hit>(under.events[0]).direction, (Vec2{1, 0}));
  EXPECT_EQ(under.targets[0].health, 95.0f);
}

TEST(WorldDamage, PanKillWinsOnceAndTheChainStays) {
  World w = open_floor({{1, 0}, {-1, 0}});
  w.slot = 14;
  w.gun = w.chain[14];
  w.damage(0, 200.0f, {1, 0});
  ASSERT_EQ(w.events.size(), 3u);
  EXPECT_TRUE(is<ev::Hit>(w.events[0]));
  EXPECT_TRUE(is<ev::Kill>(w.events[1]));
  EXPECT_TRUE(is<ev::Won>(w.events[2]));
  EXPECT_TRUE(w.won);
  EXPECT_EQ(w.slot, 14u);

  w.events.clear();
  w.damage(1, 200.0f, {-1, 0});
  ASSERT_EQ(w.events.size(), 2u);
  EXPECT_TRUE(is<ev::Kill>(w.events[1]));
  EXPECT_EQ(w.slot, 14u);
  EXPECT_EQ(w.gun.name, "Pan");

  // An index past the list is ignored rather than trusted.
  w.events.clear();
  w.damage(7, 10.0f, {0, 0});
  EXPECT_TRUE(w.events.empty());
}

}  // namespace
}  // namespace tarvex::world
