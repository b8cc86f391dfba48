#include "core/rules/firing.hpp"

#include <gtest/gtest.h>

namespace tarvex::firing {
namespace {

Shooter holding(FireMode mode, float interval) {
  Shooter s;
  s.gun.name = "Test";
  s.gun.mode = mode;
  s.gun.category = mode == FireMode::Melee ? Category::Melee : Category::Smg;
  s.gun.interval = interval;
  s.gun.magazine = mode == FireMode::Melee ? 0 : 30;
  s.gun.reload = 2.0f;
  s.ammo = s.gun.magazine;
  s.swap_left = kDrawTime;
  return s;
}

InputState held() {
  InputState in;
  in.fire_held = true;
  return in;
}

// A frame of many seconds with the trigger held through the draw: an automatic gun empties its
// magazine at most, and a melee weapon swings at most a magazine's worth and forgives the rest.
TEST(Firing, AHugeFrameBoundsTheBacklog) {
  Shooter gun = holding(FireMode::Auto, 0.1f);
  EXPECT_EQ(pull_trigger(gun, held(), 0.01f), 0u);  // still drawing
  EXPECT_EQ(pull_trigger(gun, held(), 1.0e6f), 30u);
  EXPECT_TRUE(gun.reload_left);

  struct Case {
    float interval, dt;
  };
  for (const Case c : {Case{0.6f, 1.0e6f}, Case{0.1f, 1.0e6f}, Case{1.0e-5f, 0.5f}}) {
    Shooter pan = holding(FireMode::Melee, c.interval);
    EXPECT_EQ(pull_trigger(pan, held(), 0.01f), 0u);
    EXPECT_EQ(pull_trigger(pan, held(), c.dt), kMostSwingsAtOnce) << c.interval;
    EXPECT_GT(pan.cooldown, 0.0f);
    if (c.interval > 0.016f) {
      // The rest of the backlog is gone: the next ordinary frame waits for the cooldown.
      EXPECT_EQ(pull_trigger(pan, held(), 0.016f), 0u) << c.interval;
    }
  }

  // An ordinary draw still makes up its backlog in full.
  Shooter pan = holding(FireMode::Melee, 0.1f);
  std::uint32_t swings = 0;
  for (int frame = 0; frame < 30 && swings == 0; ++frame)
    swings = pull_trigger(pan, held(), 0.016f);
  EXPECT_EQ(swings, 5u);  // about -0.4 s of cooldown, 0.1 s a swing
}

TEST(Firing, PelletsStrayWithinTheSpread) {
  Rng rng(5);
  const Vec2 south{0.0f, 1.0f};
  EXPECT_EQ(pellet_direction(south, 0.0f, rng), south);
  for (int i = 0; i < 100; ++i) {
    const Vec2 d = pellet_direction(south, 8.0f, rng);
    EXPECT_NEAR(length(d), 1.0f, 1e-6f);
    EXPECT_GE(d.z, std::cos(8.0f * 3.14159265f / 180.0f) - 1e-6f);
  }
  EXPECT_EQ(muzzle({1.0f, 1.0f}, south), (Vec2{1.0f, 1.8f}));
}

}  // namespace
}  // namespace tarvex::firing
