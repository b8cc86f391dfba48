#include "client/platform/frame_pacer.hpp"

#include <algorithm>

namespace tarvex::platform {

namespace {
bool plausible(double refresh_hz) {
  return refresh_hz >= 1.0 && refresh_hz <= 1000.0;
}

double period_of(double refresh_hz, FrameCap cap) {
  if (const int rate = cap_rate(cap); rate > 0) return 1.0 / rate;
  // Unlimited has no period while shown; hidden, it rests as the display's rate would.
  return 1.0 / (plausible(refresh_hz) ? refresh_hz : FramePacer::kUnknownRefreshHz);
}
}  // namespace

FramePacer::FramePacer(double refresh_hz, SwapWait swap, FrameCap cap)
    : cap_(cap),
      period_(period_of(refresh_hz, cap)),
      // A swap that waits cannot show frames faster than the display refreshes, so a loop that
      // does is not waiting, however much of the period its frames take. Against a guessed
      // refresh rate only a clearly faster loop counts, as the display may well be faster.
      waits_below_(plausible(refresh_hz) ? 0.97 : 0.75),
      // A fixed cap is kept by resting, the swap not waiting (it was asked not to).
      rests_(swap == SwapWait::None || cap_rate(cap) > 0) {}

void FramePacer::watch_swap(double now) {
  if (last_shown_) {
    probe_sum_ += now - *last_shown_;
    if (++probe_count_ == kProbeFrames) {
      if (probe_sum_ / kProbeFrames < waits_below_ * period_) rests_ = true;
      probe_sum_ = 0.0;
      probe_count_ = 0;
    }
  }
  last_shown_ = now;
}

double FramePacer::rest_until(double now, Visibility visibility) {
  const bool shown = visibility == Visibility::Shown;
  if (shown && cap_ == FrameCap::Unlimited) {
    deadline_.reset();
    return now;
  }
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
