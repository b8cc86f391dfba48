// The frame pacer against simulated displays: a clock that frames, swaps and rests advance, with
// each rest overshooting a little as real sleeps do.
#include "client/platform/frame_pacer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tarvex::platform {
namespace {

struct Display {
  double refresh_hz = 60.0;
  bool swap_waits = false;  // the swap blocks until the next refresh
  double work = 0.002;      // seconds a frame takes to make
  double overshoot = 0.0003;
};

// Runs `frames` frames and returns the times at which each began.
std::vector<double> run(FramePacer& pacer, const Display& d, int frames,
                        Visibility visibility = Visibility::Shown, double start = 0.0) {
  std::vector<double> began;
  double now = start;
  for (int i = 0; i < frames; ++i) {
    began.push_back(now);
    now += d.work;
    if (d.swap_waits && visibility == Visibility::Shown) {
      now = std::ceil(now * d.refresh_hz) / d.refresh_hz;
    }
    const double until = pacer.rest_until(now, visibility);
    EXPECT_GE(until, now);
    if (until > now) now = until + d.overshoot;
  }
  return began;
}

// Frames a second from the second frame on: the first interval joins the rhythm.
double rate(const std::vector<double>& began) {
  return static_cast<double>(began.size() - 2) / (began.back() - began[1]);
}

TEST(FramePacer, RestsToTheRefreshRateWithoutDriftWhereTheSwapDoesNotWait) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double reported;
    double paced;
  } cases[] = {{60.0, 60.0}, {144.0, 144.0}, {0.0, 60.0}, {nan, 60.0}, {-5.0, 60.0}, {1e6, 60.0}};
  for (const auto& c : cases) {
    FramePacer pacer(c.reported, SwapWait::None);
    EXPECT_TRUE(pacer.rests());
    EXPECT_DOUBLE_EQ(pacer.period(), 1.0 / c.paced);
    const auto began = run(pacer, {}, 1202);
    // Every rest overshoots, yet 1200 frames take 1200 periods to within one overshoot.
    EXPECT_NEAR(began.back() - began[1], 1200.0 / c.paced, 0.001) << c.reported;
  }
}

TEST(FramePacer, FindsAnAcceptedVsyncThatDoesNothing) {
  const struct {
    double work;
    double probing_rate;  // unpaced while it looks
  } cases[] = {{0.002, 500.0},
               // Frames that take most of the period but still come faster than the display.
               {0.014, 1.0 / 0.014}};
  for (const auto& c : cases) {
    FramePacer pacer(60.0, SwapWait::Vsync);
    EXPECT_FALSE(pacer.rests());
    const Display d{60.0, false, c.work};
    const auto probing = run(pacer, d, FramePacer::kProbeFrames + 1);
    EXPECT_TRUE(pacer.rests()) << c.work;
    EXPECT_NEAR(rate(probing), c.probing_rate, 1.0);
    EXPECT_NEAR(rate(run(pacer, d, 301, Visibility::Shown, probing.back())), 60.0, 0.1) << c.work;
  }
}

TEST(FramePacer, LeavesAWaitingSwapOrSlowFramesAlone) {
  const struct {
    Display display;
    double rate;
  } cases[] = {{{60.0, true, 0.002}, 60.0},    // vsync that works
               {{144.0, true, 0.002}, 144.0},  // at the display's own rate
               {{60.0, true, 0.030}, 30.0},    // slow frames miss every other refresh
               {{60.0, false, 0.040}, 25.0}};  // slower than the refresh: nothing to rest for
  for (const auto& c : cases) {
    FramePacer pacer(c.display.refresh_hz, SwapWait::Vsync);
    const auto began = run(pacer, c.display, 301);
    EXPECT_FALSE(pacer.rests()) << c.rate;
    EXPECT_NEAR(rate(began), c.rate, 0.1);
  }
}

TEST(FramePacer, HiddenWindowsDrawTenFramesASecondThenResumeTheirRate) {
  for (const SwapWait swap : {SwapWait::Vsync, SwapWait::None}) {
    FramePacer pacer(60.0, swap);
    // A minimised window's swap returns at once even where vsync works.
    const auto hidden = run(pacer, {60.0, true}, 51, Visibility::Hidden);
    EXPECT_NEAR(rate(hidden), 10.0, 0.01);
    const auto shown = run(pacer, {60.0, true}, 121, Visibility::Shown, hidden.back() + 0.1);
    EXPECT_NEAR(rate(shown), 60.0, 0.1);
  }
}

TEST(FramePacer, AFrameCapSetsTheRateWhateverTheDisplay) {
  const struct {
    FrameCap cap;
    double display_hz;
    double rate;  // 0: as fast as frames are made
  } cases[] = {{FrameCap::Fps60, 144.0, 60.0},
               {FrameCap::Fps120, 60.0, 120.0},
               {FrameCap::Fps144, 60.0, 144.0},
               {FrameCap::Fps144, 0.0, 144.0},
               {FrameCap::Unlimited, 60.0, 0.0}};
  for (const auto& c : cases) {
    // The window asks the swap not to wait for any cap but the display's.
    FramePacer pacer(c.display_hz, SwapWait::None, c.cap);
    const Display d{c.display_hz, false, 0.001};
    const double expected = c.rate > 0.0 ? c.rate : 1.0 / d.work;
    EXPECT_NEAR(rate(run(pacer, d, 301)), expected, expected * 0.01) << c.rate;
    // Out of sight every cap draws ten frames a second.
    const auto hidden = run(pacer, d, 21, Visibility::Hidden, 100.0);
    EXPECT_NEAR(rate(hidden), 10.0, 0.01) << c.rate;
  }
}

TEST(FramePacer, AHitchIsNotMadeUpWithABurst) {
  FramePacer pacer(60.0, SwapWait::None);
  auto began = run(pacer, {}, 10);
  // One frame takes a quarter of a second; the ones after it go at the usual rate again.
  double now = began.back() + 0.25;
  ASSERT_GE(pacer.rest_until(now, Visibility::Shown), now);
  const auto after = run(pacer, {}, 20, Visibility::Shown, now);
  int rushed = 0;
  for (std::size_t i = 1; i < after.size(); ++i) {
    if (after[i] - after[i - 1] < 0.5 / 60.0) ++rushed;
  }
  EXPECT_LE(rushed, 1);
  EXPECT_NEAR(rate(after), 60.0, 1.0);
}

}  // namespace
}  // namespace tarvex::platform
