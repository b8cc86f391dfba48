#include "client/platform/frame_pacer.hpp"

#include <algorithm>

namespace tarvex::platform {

FramePacer::FramePacer(double refresh_hz, SwapWait swap)
    : period_(1.0 / (refresh_hz >= 1.0 && refresh_hz <= 1000.0 ? refresh_hz : kUnknownRefreshHz)),
      rests_(swap == SwapWait::None) {}

void FramePacer::watch_swap(double now) {
  if (last_shown_) {
    probe_sum_ += now - *last_shown_;
    if (++probe_count_ == kProbeFrames) {
      // A waiting swap keeps frames a period apart; well under that, it waits for nothing.
      if (probe_sum_ / kProbeFrames < 0.75 * period_) rests_ = true;
      probe_sum_ = 0.0;
      probe_count_ = 0;
    }
  }
  last_shown_ = now;
}

double FramePacer::rest_until(double now, Visibility visibility) {
  const bool shown = visibility == Visibility::Shown;
  if (shown && !rests_) {
    watch_swap(now);
  } else {
    last_shown_.reset();
  }
  if (shown && !rests_) {
    deadline_.reset();
    return now;
  }
  const double step = shown ? period_ : std::max(period_, 1.0 / kHiddenHz);
  if (!deadline_ || step != step_) {
    deadline_ = now;
    step_ = step;
  }
  *deadline_ += step;
  // A frame that ran long is followed at once; one more than a step behind gives up the lost
  // time rather than rushing frames to make it up.
  if (*deadline_ < now - step) *deadline_ = now;
  return std::max(*deadline_, now);
}

}  // namespace tarvex::platform
