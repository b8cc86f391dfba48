// Paces the frame loop. Where the driver's swap waits for the display, nothing else is needed;
// where it does not (refused, or accepted and measured doing nothing, as on a virtual display),
// the loop rests until the next refresh on a fixed grid of deadlines, which keeps the rate exact
// instead of drifting by each rest's overshoot. A minimised or hidden window draws slowly, for
// the network and the clock only. A frame cap the player chose replaces the display's rate: the
// loop rests on the same grid at the cap's rate, or not at all when unlimited.
#pragma once

#include "client/platform/display_mode.hpp"

#include <cstdint>
#include <optional>

namespace tarvex::platform {

// Whether the driver accepted a swap interval of one.
enum class SwapWait : std::uint8_t { Vsync, None };
enum class Visibility : std::uint8_t { Shown, Hidden };

class FramePacer {
 public:
  static constexpr double kUnknownRefreshHz = 60.0;
  static constexpr double kHiddenHz = 10.0;
  // Shown frames averaged before deciding whether the swap waits.
  static constexpr int kProbeFrames = 30;

  // `refresh_hz`: the display's refresh rate, 0 when unknown. `swap`: whether the driver took
  // a swap interval of one, which is asked for only with the display's cap.
  FramePacer(double refresh_hz, SwapWait swap, FrameCap cap = FrameCap::Display);

  // Called just after a frame was shown, `now` in seconds on a steady clock. Returns the time to
  // rest until before the next frame begins: `now` itself to go on at once.
  double rest_until(double now, Visibility visibility);

  // Seconds between frames while shown.
  double period() const { return period_; }
  // Whether shown frames are paced by resting (the swap does not wait).
  bool rests() const { return rests_; }
  FrameCap cap() const { return cap_; }

 private:
  void watch_swap(double now);

  FrameCap cap_;
  double period_;
  double waits_below_;  // share of the period under which frames show that the swap did not wait
  bool rests_;
  std::optional<double> deadline_;
  double step_ = 0.0;
  std::optional<double> last_shown_;
  double probe_sum_ = 0.0;
  int probe_count_ = 0;
};

}  // namespace tarvex::platform
