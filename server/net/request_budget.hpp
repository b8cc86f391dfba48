// A token bucket for one connection's requests: a burst at once, then a steady rate.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace tarvex::server::net {

class RequestBudget {
 public:
  using Clock = std::chrono::steady_clock;

  RequestBudget(double per_second, double burst)
      : per_second_(per_second), burst_(burst), tokens_(burst) {}

  // Whether one more request fits now; spends it when it does.
  bool take(Clock::time_point now) {
    if (last_) {
      const double elapsed = std::chrono::duration<double>(now - *last_).count();
      tokens_ = std::min(burst_, tokens_ + elapsed * per_second_);
    }
    last_ = now;
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
  }

 private:
  double per_second_;
  double burst_;
  double tokens_;
  std::optional<Clock::time_point> last_;
};

}  // namespace tarvex::server::net
