#include "client/match/input_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/rng.hpp"

namespace tarvex::prediction {
namespace {

struct Pattern {
  std::string name;
  double fps;     // the mean frame rate
  double jitter;  // each frame's interval strays by up to this fraction of the mean
};

struct Made {
  std::size_t frame;  // which frame made the input
  StepInput step;
};

// Frames for two seconds at the pattern's rate; every 7th frame presses fire, every 11th R, and
// the held axis names the frame, so each input shows which frame's controls it carries.
TEST(InputClock, OneInputPerStepWhateverTheFrameRate) {
  const std::vector<Pattern> patterns = {
      {"30 fps", 30.0, 0.0},    {"60 fps", 60.0, 0.0},
      {"144 fps", 144.0, 0.0},  {"unlimited", 1000.0, 0.0},
      {"uneven 60", 60.0, 0.9}, {"uneven 144", 144.0, 0.9},
      {"uneven 24", 24.0, 0.5}, {"a step a frame, late", 59.5, 0.0},
  };
  for (const Pattern& pattern : patterns) {
    SCOPED_TRACE(pattern.name);
    Rng rng(3);
    InputClock clock;
    std::vector<Made> made;
    std::vector<std::size_t> press_frames, reload_frames;
    double now = 100.0;  // any clock: it need not start at zero
    const double start = now;
    double last = now;
    for (std::size_t frame = 0; now - start < 2.0; ++frame) {
      InputState controls;
      controls.move_axis = {static_cast<float>(frame), 0.0f};
      controls.fire_held = frame % 2 == 0;
      controls.fire_pressed = frame % 7 == 3;
      controls.reload = frame % 11 == 5;
      if (controls.fire_pressed) press_frames.push_back(frame);
      if (controls.reload) reload_frames.push_back(frame);
      for (const StepInput& s : clock.frame(now, controls)) {
        EXPECT_EQ(s.input.move_axis, controls.move_axis);
        EXPECT_EQ(s.input.fire_held, controls.fire_held);
        made.push_back({frame, s});
      }
      const float f = clock.fraction();
      EXPECT_GE(f, 0.0f);
      EXPECT_LT(f, 1.0f);
      const double elapsed_steps = (now - start) * 60.0;
      EXPECT_NEAR(f, elapsed_steps - std::floor(elapsed_steps + 1e-6), 1e-3) << frame;
      last = now;
      const double interval = 1.0 / pattern.fps;
      now += interval * (1.0 + pattern.jitter * rng.signed_unit());
    }
    // One input per step begun by the last frame, the first frame's included, numbered 0, 1, ...
    const auto steps_begun = static_cast<std::size_t>(std::floor((last - start) * 60.0 + 1e-6)) + 1;
    ASSERT_EQ(made.size(), steps_begun);
    ASSERT_GE(made.size(), 119u);
    for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(made[i].step.seq, i);
    EXPECT_EQ(clock.next_seq(), made.size());

    // A press lands in the first input made at or after its frame, and in no other.
    const auto first_at_or_after = [&](std::size_t frame) {
      for (std::size_t i = 0; i < made.size(); ++i) {
        if (made[i].frame >= frame) return i;
      }
      return made.size();
    };
    std::vector<bool> want_press(made.size()), want_reload(made.size());
    for (const std::size_t f : press_frames) {
      if (const std::size_t i = first_at_or_after(f); i < made.size()) want_press[i] = true;
    }
    for (const std::size_t f : reload_frames) {
      if (const std::size_t i = first_at_or_after(f); i < made.size()) want_reload[i] = true;
    }
    for (std::size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(made[i].step.input.fire_pressed, want_press[i]) << "input " << i;
      EXPECT_EQ(made[i].step.input.reload, want_reload[i]) << "input " << i;
    }
  }
}

TEST(InputClock, AStallMakesABoundedBurstAndTheClockGoesOnFromIt) {
  InputClock clock;
  InputState press;
  press.fire_pressed = true;
  EXPECT_EQ(clock.frame(5.0, {}).size(), 1u);
  const auto burst = clock.frame(6.0, press);  // a second without a frame
  ASSERT_EQ(burst.size(), kMostStepsAtOnce);
  EXPECT_TRUE(burst[0].input.fire_pressed);
  EXPECT_FALSE(burst[1].input.fire_pressed);
  EXPECT_EQ(burst.back().seq, kMostStepsAtOnce);
  EXPECT_EQ(clock.fraction(), 0.0f);
  // The steps now count from the stalled frame.
  EXPECT_TRUE(clock.frame(6.0 + 0.5 / 60.0, {}).empty());
  const auto next = clock.frame(6.0 + 1.0 / 60.0, {});
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].seq, kMostStepsAtOnce + 1);
}

TEST(InputClock, TimeThatIsNoNumberOrRunsBackMakesNothingButKeepsThePress) {
  InputClock clock;
  InputState press;
  press.reload = true;
  EXPECT_EQ(clock.frame(1.0, {}).size(), 1u);
  EXPECT_TRUE(clock.frame(std::numeric_limits<double>::quiet_NaN(), press).empty());
  EXPECT_TRUE(clock.frame(0.5, {}).empty());
  const auto later = clock.frame(1.0 + 1.0 / 60.0, {});
  ASSERT_EQ(later.size(), 1u);
  EXPECT_TRUE(later[0].input.reload);
  EXPECT_EQ(later[0].seq, 1u);

  // A clock that leaps ahead by ages is a stall like any other.
  EXPECT_EQ(clock.frame(1e300, {}).size(), kMostStepsAtOnce);
  EXPECT_EQ(clock.frame(1e300, {}).size(), 0u);

  clock.restart();
  const auto fresh = clock.frame(50.0, {});
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].seq, 0u);
}

}  // namespace
}  // namespace tarvex::prediction
