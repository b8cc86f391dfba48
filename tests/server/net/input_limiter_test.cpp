// The input rate limit: for version 4 evenly spaced, newest kept, presses never lost; for
// version 5 a count with a burst.
#include "server/net/input_limiter.hpp"

#include <gtest/gtest.h>

namespace tarvex::server::net {
namespace {

using namespace std::chrono_literals;
using Clock = InputLimiter::Clock;

InputState aim(float x) {
  InputState input;
  input.aim_at = {x, 0.0f};
  return input;
}

TEST(InputLimiter, AppliesAtMost120ASecondEvenlyAndTheNewestLast) {
  InputLimiter limiter;
  const Clock::time_point t0{};
  // A client drawing at 480 Hz for one second: every input offered, flushes on time.
  int applied = 0;
  int dropped = 0;
  std::optional<Clock::time_point> flush_at;
  float last_applied = -1.0f;
  for (int i = 0; i < 480; ++i) {
    const auto now = t0 + i * 2083us;
    while (flush_at && *flush_at <= now) {
      const auto v = limiter.flush(*flush_at);
      if (v.apply) ++applied, last_applied = v.apply->aim_at.x;
      flush_at = v.flush_at;
    }
    const auto v = limiter.offer(aim(static_cast<float>(i)), now);
    if (v.apply) ++applied, last_applied = v.apply->aim_at.x;
    dropped += v.dropped;
    if (v.flush_at) flush_at = v.flush_at;
  }
  EXPECT_LE(applied, 121);
  EXPECT_GE(applied, 118);
  EXPECT_EQ(applied + dropped + 1, 480);  // the last one is still held
  ASSERT_TRUE(flush_at);
  const auto v = limiter.flush(*flush_at);
  ASSERT_TRUE(v.apply);
  EXPECT_EQ(v.apply->aim_at.x, 479.0f);
  EXPECT_LT(last_applied, 479.0f);
}

TEST(InputLimiter, APressInAReplacedInputIsCarriedToTheNewest) {
  InputLimiter limiter;
  const Clock::time_point t0{};
  ASSERT_TRUE(limiter.offer(aim(0), t0).apply);
  InputState click = aim(1);
  click.fire_pressed = true;
  InputState reload = aim(2);
  reload.reload = true;
  EXPECT_FALSE(limiter.offer(click, t0 + 1ms).apply);
  EXPECT_TRUE(limiter.offer(reload, t0 + 2ms).dropped);
  const auto early = limiter.flush(t0 + 3ms);
  EXPECT_FALSE(early.apply);
  ASSERT_TRUE(early.flush_at);
  const auto v = limiter.flush(*early.flush_at);
  ASSERT_TRUE(v.apply);
  EXPECT_EQ(v.apply->aim_at.x, 2.0f);
  EXPECT_TRUE(v.apply->fire_pressed);
  EXPECT_TRUE(v.apply->reload);
  // Presses are carried once, not forever.
  const auto next = limiter.offer(aim(3), *early.flush_at + 20ms);
  ASSERT_TRUE(next.apply);
  EXPECT_FALSE(next.apply->fire_pressed);
  // A client at 60 Hz is never held back.
  for (int i = 1; i <= 60; ++i) {
    EXPECT_TRUE(limiter.offer(aim(4), *early.flush_at + 20ms + i * 16667us).apply) << i;
  }
}

// Version 5: what fits the rate and the burst passes at once, the rest is dropped, none held.
TEST(InputLimiter, CountingPassesABurstThenDropsOverTheRate) {
  InputLimiter limiter(InputLimiter::Mode::Counting);
  const InputLimiter::Clock::time_point t0{};
  int applied = 0, dropped = 0;
  for (int i = 0; i < 40; ++i) {  // a bunch released at once after a stall
    const auto v = limiter.offer(InputState{}, t0);
    EXPECT_FALSE(v.flush_at);
    applied += v.apply.has_value();
    dropped += v.dropped;
  }
  EXPECT_EQ(applied, static_cast<int>(kInputBurst));
  EXPECT_EQ(dropped, 40 - applied);
  // A steady 60 a second afterwards, and even 120, loses nothing once the burst is back.
  applied = dropped = 0;
  for (int i = 1; i <= 240; ++i) {
    const auto v = limiter.offer(InputState{}, t0 + std::chrono::seconds(1) + i * 8334us);
    applied += v.apply.has_value();
    dropped += v.dropped;
  }
  EXPECT_EQ(applied, 240);
  EXPECT_EQ(dropped, 0);
}

}  // namespace
}  // namespace tarvex::server::net
