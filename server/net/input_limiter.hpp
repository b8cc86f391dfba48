// The rate at which one connection's inputs reach its player: at most 120 a second. Version 4
// spaces them evenly, so that a client drawing faster than that neither freezes for the rest of
// a second nor loses a click. Version 5's inputs are one a step and numbered: each must reach
// the match's queue as it came, so they are only counted, and one over the rate is dropped.
#pragma once

#include <chrono>
#include <optional>

#include "core/rules/input_state.hpp"
#include "core/versus/input_queue.hpp"
#include "server/net/request_budget.hpp"

namespace tarvex::server::net {

inline constexpr int kMostInputsPerSecond = 120;
// Version 5: inputs held up on the way arrive in a bunch; as many as two full queues pass.
inline constexpr double kInputBurst = 2.0 * versus::kInputQueueMost;

class InputLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Mode { Merging, Counting };

  explicit InputLimiter(Mode mode = Mode::Merging) : mode_(mode) {}

  struct Verdict {
    std::optional<InputState> apply;            // what goes to the match now
    bool dropped = false;                       // an older held input was replaced
    std::optional<Clock::time_point> flush_at;  // when to call flush()
  };

  // An input arrives. Merging: applied at once when the last one applied is at least 1/120 s
  // old; otherwise held as the newest, keeping the presses of the input it replaces. Counting:
  // applied at once within the rate and burst, else dropped; never held.
  Verdict offer(const InputState& input, Clock::time_point now);
  // The time flush_at named has come: the held input, if any.
  Verdict flush(Clock::time_point now);

 private:
  Verdict take(InputState input, Clock::time_point now);

  Mode mode_;
  Clock::time_point next_free_{};
  std::optional<InputState> held_;
  RequestBudget budget_{kMostInputsPerSecond, kInputBurst};
};

}  // namespace tarvex::server::net
