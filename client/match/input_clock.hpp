// The client's own input clock for an online match that numbers its inputs: one input per step
// of the match (1/60 s), whatever the frame rate, each with the next sequence number. Each drawn
// frame hands it the frame's time and controls and gets back the inputs of the steps that began
// since the previous frame: none at a high frame rate, several at a low one.
#pragma once

#include <cstdint>
#include <vector>

#include "core/rules/input_state.hpp"

namespace tarvex::prediction {

// The most inputs one frame makes. After a longer stall the clock restarts at the frame rather
// than send a burst the server would only drop from its queue: 0.1 s of inputs.
inline constexpr std::uint32_t kMostStepsAtOnce = 6;

struct StepInput {
  std::uint64_t seq = 0;
  InputState input;
  friend bool operator==(const StepInput&, const StepInput&) = default;
};

class InputClock {
 public:
  // The inputs of the steps that began since the previous frame, up to `now` (seconds, any
  // clock that does not go backwards). The first frame starts the clock with a step of its
  // own. Every input carries the frame's held controls; a fire or reload press goes into the
  // first input made at or after the frame that saw it, and into that one only. A time that
  // is not a number or runs backwards makes nothing and only gathers the presses.
  std::vector<StepInput> frame(double now, const InputState& controls);

  // How much of the current step has elapsed at the last frame, from 0 up to (not including) 1.
  float fraction() const { return fraction_; }
  // The sequence number the next input will carry.
  std::uint64_t next_seq() const { return next_seq_; }
  // A new connection: numbering starts again at 0 and the clock at the next frame.
  void restart() { *this = InputClock{}; }

 private:
  bool started_ = false;
  double origin_ = 0.0;      // step n of the count began at origin_ + n / 60 s
  std::uint64_t steps_ = 0;  // steps begun since `origin_`, the one at it included
  std::uint64_t next_seq_ = 0;
  float fraction_ = 0.0f;
  bool pressed_ = false, reload_ = false;  // presses not yet in an input
};

}  // namespace tarvex::prediction
