#include "server/net/input_limiter.hpp"

#include <algorithm>
#include <utility>

namespace tarvex::server::net {

namespace {
constexpr auto kSpacing = std::chrono::nanoseconds(1'000'000'000 / kMostInputsPerSecond);
}

InputLimiter::Verdict InputLimiter::take(InputState input, Clock::time_point now) {
  next_free_ = std::max(now, next_free_) + kSpacing;
  Verdict verdict;
  verdict.apply = input;
  return verdict;
}

InputLimiter::Verdict InputLimiter::offer(const InputState& input, Clock::time_point now) {
  if (mode_ == Mode::Counting) {
    Verdict verdict;
    if (budget_.take(now)) {
      verdict.apply = input;
    } else {
      verdict.dropped = true;
    }
    return verdict;
  }
  if (!held_ && now >= next_free_) return take(input, now);
  Verdict verdict;
  InputState newest = input;
  if (held_) {
    verdict.dropped = true;
    // A press lives in one input only; the match must still see it.
    newest.fire_pressed = newest.fire_pressed || held_->fire_pressed;
    newest.reload = newest.reload || held_->reload;
  }
  held_ = newest;
  verdict.flush_at = next_free_;
  return verdict;
}

InputLimiter::Verdict InputLimiter::flush(Clock::time_point now) {
  if (!held_) return {};
  if (now < next_free_) {
    Verdict wait;
    wait.flush_at = next_free_;
    return wait;
  }
  return take(*std::exchange(held_, std::nullopt), now);
}

}  // namespace tarvex::server::net
