#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "client/match/effects.hpp"

namespace tarvex {
namespace {

cue::Hit my_hit(std::uint32_t victim, float damage, Vec2 at = {1, 1}) {
  return cue::Hit{true, false, at, victim, {1, 0}, damage};
}

TEST(Effects, FlashLivesSixtyMilliseconds) {
  Effects fx;
  Rng rng(1);
  const std::vector<Cue> cues{cue::Shot{Category::Smg, false, {1, 2}, {0, 1}}};
  fx.react(cues, rng);
  ASSERT_EQ(fx.flashes.size(), 1u);
  EXPECT_EQ(fx.gun_kick, 0.0f);  // not mine: no recoil
  fx.update(0.05f);
  EXPECT_EQ(fx.flashes.size(), 1u);
  fx.update(0.05f);
  EXPECT_TRUE(fx.flashes.empty());
}

TEST(Effects, RecoilByCategoryTakesTheLarger) {
  struct Case {
    Category category;
    float kick, shake;
  };
  for (const Case c : {Case{Category::Dmr, 0.12f, 0.08f}, Case{Category::Sniper, 0.25f, 0.25f},
                       Case{Category::Shotgun, 0.2f, 0.18f}, Case{Category::Pistol, 0.07f, 0.03f},
                       Case{Category::AssaultRifle, 0.07f, 0.03f}}) {
    Effects fx;
    Rng rng(1);
    fx.gun_kick = 0.1f;
    fx.shake = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Cue> cues{cue::Shot{c.category, true, {}, {1, 0}}};
    fx.react(cues, rng);
    EXPECT_EQ(fx.gun_kick, std::max(0.1f, c.kick));
    EXPECT_EQ(fx.shake, c.shake);
  }
}

TEST(Effects, DamageNumbersMergeWithinEightyMilliseconds) {
  Effects fx;
  Rng rng(1);
  const std::vector<Cue> first{my_hit(3, 20)};
  fx.react(first, rng);
  fx.update(0.05f);
  fx.react(std::vector<Cue>{my_hit(3, 15)}, rng);
  ASSERT_EQ(fx.damage_numbers.size(), 1u);
  EXPECT_EQ(fx.damage_numbers[0].amount, 35.0f);

  fx.update(0.05f);  // now 0.1 s old
  fx.react(std::vector<Cue>{my_hit(3, 5)}, rng);
  ASSERT_EQ(fx.damage_numbers.size(), 2u);
  EXPECT_EQ(fx.damage_numbers[1].amount, 5.0f);
}

TEST(Effects, HitsAndKills) {
  Effects fx;
  Rng rng(9);
  const std::vector<Cue> cues{my_hit(1, 10), cue::Hit{true, false, {2, 2}, 2, {0, 1}, 12},
                              my_hit(1, 4), cue::Kill{true, {2, 2}}};
  fx.react(cues, rng);
  // One shove per body, the newest last.
  ASSERT_EQ(fx.shoves.size(), 2u);
  EXPECT_EQ(fx.shoves[0].id, 2u);
  EXPECT_EQ(fx.shoves[1].id, 1u);
  // The last number in the list is marked, whoever it belongs to.
  ASSERT_EQ(fx.damage_numbers.size(), 2u);
  EXPECT_EQ(fx.damage_numbers[0].amount, 14.0f);
  EXPECT_FALSE(fx.damage_numbers[0].kill);
  EXPECT_TRUE(fx.damage_numbers[1].kill);
  EXPECT_EQ(fx.particles.size(), 6u * 3u + 16u);
  for (const Particle& p : fx.particles) EXPECT_TRUE(p.red);
  EXPECT_EQ(fx.hit_marker, 0.15f);
  EXPECT_EQ(fx.kill_marker, 0.35f);
  EXPECT_NEAR(fx.camera_kick.x, 0.12f, 1e-7f);  // last hit's kick, doubled by the kill
  EXPECT_EQ(fx.shake, 0.12f);
  EXPECT_FALSE(fx.indicator);

  // A hit on me points the glow back at the attacker; a kill not by me leaves markers alone.
  Effects me;
  me.react(std::vector<Cue>{cue::Hit{false, true, {}, 0, {0.6f, 0.8f}, 9}, cue::Kill{false, {}}},
           rng);
  ASSERT_TRUE(me.indicator);
  EXPECT_EQ(me.indicator->direction, (Vec2{-0.6f, -0.8f}));
  EXPECT_TRUE(me.damage_numbers.empty());
  EXPECT_EQ(me.kill_marker, 0.0f);
  me.update(0.49f);
  EXPECT_TRUE(me.indicator);
  me.update(0.02f);
  EXPECT_FALSE(me.indicator);
}

TEST(Effects, ParticleBursts) {
  Effects fx;
  Rng rng(3);
  fx.react(std::vector<Cue>{cue::Impact{{4, 5}}}, rng);
  ASSERT_EQ(fx.particles.size(), 5u);
  for (const Particle& p : fx.particles) {
    EXPECT_EQ(p.position, (Vec2{4, 5}));
    EXPECT_FALSE(p.red);
    const float speed = length(p.velocity);
    EXPECT_GE(speed, 2.0f - 1e-5f);
    EXPECT_LE(speed, 4.0f + 1e-5f);
  }
  // The same seed replays the same burst.
  Effects again;
  Rng same(3);
  again.react(std::vector<Cue>{cue::Impact{{4, 5}}}, same);
  EXPECT_EQ(again.particles[4].velocity, fx.particles[4].velocity);

  // Moved by the velocity from before the drag; a sixth of a second of drag stops them.
  const Vec2 v = fx.particles[0].velocity;
  fx.update(1.0f / 6.0f);
  EXPECT_NEAR(fx.particles[0].position.x, 4.0f + v.x / 6.0f, 1e-5f);
  EXPECT_EQ(fx.particles[0].velocity, (Vec2{0, 0}));
  fx.update(0.2f);
  EXPECT_TRUE(fx.particles.empty());
}

TEST(Effects, NoticeAndBanner) {
  Effects fx;
  Rng rng(1);
  fx.react(std::vector<Cue>{cue::Banner{"big"}}, rng);
  fx.update(100.0f);
  ASSERT_TRUE(fx.banner);
  EXPECT_EQ(*fx.banner, "big");
  fx.react(std::vector<Cue>{cue::Notice{"small"}}, rng);
  EXPECT_EQ(*fx.banner, "small");
  fx.update(1.5f);
  EXPECT_TRUE(fx.banner);
  fx.update(0.2f);
  EXPECT_FALSE(fx.banner);
}

TEST(Effects, DecayAndExpiry) {
  Effects fx;
  Rng rng(1);
  fx.react(std::vector<Cue>{cue::Shot{Category::Sniper, true, {}, {1, 0}}, my_hit(1, 5),
                            cue::Swing{true, {}, {1, 0}, 1.4f}},
           rng);
  fx.update(0.04f);  // 25 x 0.04 = 1: the camera kick is gone in one frame
  EXPECT_EQ(fx.camera_kick, (Vec2{0, 0}));
  EXPECT_NEAR(fx.gun_kick, 0.25f * (1 - 18 * 0.04f), 1e-6f);
  EXPECT_NEAR(fx.shake, 0.25f * (1 - 10 * 0.04f), 1e-6f);
  EXPECT_NEAR(fx.hit_marker, 0.11f, 1e-6f);
  EXPECT_EQ(fx.swings.size(), 1u);
  EXPECT_EQ(fx.shoves.size(), 1u);
  fx.update(0.12f);
  EXPECT_TRUE(fx.shoves.empty());  // past 0.14 s
  EXPECT_EQ(fx.hit_marker, 0.0f);
  EXPECT_EQ(fx.swings.size(), 1u);
  fx.update(0.08f);
  EXPECT_TRUE(fx.swings.empty());  // past 0.22 s
  EXPECT_EQ(fx.damage_numbers.size(), 1u);
  fx.update(0.48f);
  EXPECT_TRUE(fx.damage_numbers.empty());  // past 0.7 s

  // A sniper shot lifts a smaller decaying kick back up.
  fx.gun_kick = 0.1f;
  fx.react(std::vector<Cue>{cue::Shot{Category::Sniper, true, {}, {1, 0}}}, rng);
  EXPECT_EQ(fx.gun_kick, 0.25f);

  // A frame time that is not a number zeroes the decaying values and markers.
  fx.hit_marker = 0.1f;
  fx.update(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(fx.gun_kick, 0.0f);
  EXPECT_EQ(fx.shake, 0.0f);
  EXPECT_EQ(fx.hit_marker, 0.0f);
}

TEST(Effects, ResetEmptiesEverything) {
  Effects fx;
  Rng rng(1);
  fx.react(std::vector<Cue>{cue::Shot{Category::Dmr, true, {}, {1, 0}}, my_hit(1, 5),
                            cue::Kill{true, {}}, cue::Banner{"x"},
                            cue::Hit{false, true, {}, 0, {1, 0}, 1}},
           rng);
  fx.reset();
  const Effects empty;
  EXPECT_TRUE(fx.flashes.empty() && fx.particles.empty() && fx.swings.empty() &&
              fx.shoves.empty() && fx.damage_numbers.empty());
  EXPECT_FALSE(fx.banner || fx.indicator);
  EXPECT_EQ(fx.banner_time, empty.banner_time);
  EXPECT_EQ(fx.camera_kick, empty.camera_kick);
  EXPECT_EQ(fx.hit_marker + fx.kill_marker + fx.gun_kick + fx.shake, 0.0f);
}

}  // namespace
}  // namespace tarvex
