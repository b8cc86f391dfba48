/*
 * Turns frame start times into a clock that never runs backwards, the last frame's duration and a
 * rate averaged over recent frames.
 */
#include "client/platform/input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvex::platform {

void FrameClock::tick(double now) {
  if (!std::isfinite(now)) return;
  frame_time_ = started_ && now > time_ ? static_cast<float>(now - time_) : 0.0f;
  time_ = started_ ? std::max(now, time_) : now;
  started_ = true;
  recent_.push_back(time_);
  while (recent_.size() > 2 && recent_.front() < time_ - 1.0) recent_.pop_front();
  const double span = recent_.back() - recent_.front();
  if (recent_.size() < 2 || !(span > 0.0)) {
    fps_ = 0;
    return;
  }
  // Counts gaps, not stamps: 61 stamps spanning one second give 60.
  const double rate = static_cast<double>(recent_.size() - 1) / span;
  fps_ = rate >= static_cast<double>(std::numeric_limits<int>::max())
             ? std::numeric_limits<int>::max()
             : static_cast<int>(std::lround(rate));
}

}  // namespace tarvex::platform
