#include <gtest/gtest.h>

#include "client/match/scene.hpp"
#include "core/content/builtin.hpp"
#include "core/rules/world.hpp"

namespace tarvex {
namespace {

world::World hangar(std::uint64_t seed = 5) {
  Rng rng(seed);
  return world::World::create(builtin::map("hangar").value(), builtin::weapons().value(),
                              builtin::movement().value(), rng);
}

TEST(PracticeScene, FreshWorld) {
  world::World w = hangar();
  // A quarter of full health; the scene gives health as a share of 1, so 0.25 is expected.
  w.targets[3].health = 25.0f;
  w.bullets = {Bullet{{1, 2}, {0, 1}, 10, 5}};
  const Scene s = scene::practice(w);

  EXPECT_EQ(s.pieces.data(), w.pieces.data());  // borrowed, not copied
  EXPECT_EQ(s.pieces.size(), w.pieces.size());
  EXPECT_EQ(s.half_size, (Vec2{12, 22}));
  EXPECT_EQ(s.eye, w.position);

  ASSERT_EQ(s.bodies.size(), w.targets.size());
  const Body& b = s.bodies[3];
  EXPECT_EQ(b.id, 3u);
  EXPECT_EQ(b.position, w.targets[3].position);
  EXPECT_EQ(b.health, 0.25f);
  EXPECT_EQ(b.aim, (Vec2{0, 1}));
  EXPECT_FALSE(b.name || b.gun || b.swapping);
  EXPECT_EQ(b.relation, Relation::Enemy);

  ASSERT_TRUE(s.me);
  // Targets use their index as id, so the player gets the largest 32-bit value, which no target
  // index will reach.
  EXPECT_EQ(s.me->id, 4294967295u);
  EXPECT_EQ(s.me->position, s.eye);
  EXPECT_EQ(s.me->aim, w.facing);
  EXPECT_EQ(s.me->health, 1.0f);
  EXPECT_EQ(s.me->gun, (GunLook{w.gun.category, w.gun.mode}));
  EXPECT_TRUE(s.me->swapping);  // the first weapon is still being drawn
  EXPECT_EQ(s.me->relation, Relation::Me);
  EXPECT_FALSE(s.me->name);

  ASSERT_EQ(s.bullets.size(), 1u);
  EXPECT_EQ(s.bullets[0].position, (Vec2{1, 2}));
  EXPECT_EQ(s.weapon, w.gun.name);
  EXPECT_FALSE(s.reload_progress);
  EXPECT_EQ(s.ammo, w.ammo);
  EXPECT_EQ(s.magazine, w.gun.magazine);
  EXPECT_TRUE(s.swapping);
  EXPECT_EQ(s.mode, w.gun.mode);
  EXPECT_EQ(s.category, w.gun.category);
  EXPECT_EQ(s.slot, 0u);
  ASSERT_EQ(s.chain.size(), 15u);
  EXPECT_EQ(s.chain.back(), Category::Melee);
  ASSERT_TRUE(s.next_weapon);
  EXPECT_EQ(s.next_weapon->name, w.chain[1].name);
  EXPECT_EQ(s.next_weapon->category, w.chain[1].category);
  EXPECT_TRUE(s.feed.empty());
  EXPECT_FALSE(s.message || s.ping_ms || s.score);
}

TEST(PracticeScene, FallenTargetsReloadAndTheLastSlot) {
  world::World w = hangar();
  for (world::Target& t : w.targets) t.health = 0.0f;
  // Only target 6 stands. It becomes body 0 but keeps id 6, so an id stays with its target while
  // others fall.
  w.targets[6].health = 50.0f;
  w.swap_left = 0.0f;
  w.reload_left = 0.5f;
  w.gun.reload = 2.0f;
  Scene s = scene::practice(w);
  ASSERT_EQ(s.bodies.size(), 1u);
  EXPECT_EQ(s.bodies[0].id, 6u);
  ASSERT_TRUE(s.reload_progress);
  // With 0.5 s of 2.0 s left, the progress is 1 - 0.5 / 2.0 = 0.75.
  EXPECT_EQ(*s.reload_progress, 0.75f);
  EXPECT_FALSE(s.swapping);

  w.targets[6].health = 0.0f;
  w.slot = 14;
  // Setting the slot does not change the gun, so the two are set together to stay consistent.
  w.gun = w.chain[14];
  w.reload_left.reset();
  w.won = true;
  s = scene::practice(w);
  EXPECT_TRUE(s.bodies.empty());
  EXPECT_TRUE(s.me);
  EXPECT_EQ(s.weapon, "Pan");
  EXPECT_FALSE(s.next_weapon);
  EXPECT_EQ(s.message, "Press Enter to play again");
}

}  // namespace
}  // namespace tarvex
