#include "client/match/input_clock.hpp"

#include <algorithm>
#include <cmath>

#include "core/versus/moving.hpp"

namespace tarvex::prediction {
namespace {

constexpr double kStep = 1.0 / static_cast<double>(versus::kStepsPerSecond);
// A frame this close to a step's start, in steps, counts as at it: frame times that are exact
// multiples of the step would otherwise fall just short of it by rounding, and make the next
// frame carry two inputs.
constexpr double kOnTheStep = 1e-6;

}  // namespace

std::vector<StepInput> InputClock::frame(double now, const InputState& controls) {
  pressed_ = pressed_ || controls.fire_pressed;
  reload_ = reload_ || controls.reload;
  std::vector<StepInput> out;
  if (!std::isfinite(now)) return out;
  if (!started_) {
    started_ = true;
    origin_ = now;
    steps_ = 0;
  }
  // Counted from one origin rather than by adding steps, so no rounding creeps in over a match.
  const double since = now - origin_;
  if (since < 0.0) return out;
  // Worked out as a real, so that a clock that leaps ahead by ages cannot overflow the count.
  const double owed = std::floor(since / kStep + kOnTheStep) + 1.0 - static_cast<double>(steps_);
  std::uint64_t count = 0;
  if (owed > static_cast<double>(kMostStepsAtOnce)) {
    // A stall: the time it swallowed is let go, and the step starts at this frame.
    count = kMostStepsAtOnce;
    origin_ = now;
    steps_ = 1;
  } else if (owed > 0.0) {
    count = static_cast<std::uint64_t>(owed);
    steps_ += count;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    StepInput step{next_seq_++, controls};
    step.input.fire_pressed = i == 0 && pressed_;
    step.input.reload = i == 0 && reload_;
    out.push_back(step);
  }
  if (count > 0) pressed_ = reload_ = false;
  const double begun = origin_ + static_cast<double>(steps_ - 1) * kStep;
  fraction_ = static_cast<float>(std::clamp((now - begun) / kStep, 0.0, 1.0));
  if (!(fraction_ < 1.0f)) fraction_ = std::nextafter(1.0f, 0.0f);
  return out;
}

}  // namespace tarvex::prediction
