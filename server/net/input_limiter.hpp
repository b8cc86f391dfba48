// The rate at which one connection's inputs reach its player: at most 120 a second, evenly
// spaced, so that a client drawing faster than that neither freezes for the rest of a second
// nor loses a click.
#pragma once

#include <chrono>
#include <optional>

#include "core/rules/input_state.hpp"

namespace tarvex::server::net {

inline constexpr int kMostInputsPerSecond = 120;

class InputLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Verdict {
    std::optional<InputState> apply;            // what goes to the match now
    bool dropped = false;                       // an older held input was replaced
    std::optional<Clock::time_point> flush_at;  // when to call flush()
  };

  // An input arrives. Applied at once when the last one applied is at least 1/120 s old;
  // otherwise held as the newest, keeping the presses of the input it replaces.
  Verdict offer(const InputState& input, Clock::time_point now);
  // The time flush_at named has come: the held input, if any.
  Verdict flush(Clock::time_point now);

 private:
  Verdict take(InputState input, Clock::time_point now);

  Clock::time_point next_free_{};
  std::optional<InputState> held_;
};

}  // namespace tarvex::server::net
