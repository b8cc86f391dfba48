// The inputs of one player whose client numbers them (protocol version 5), waiting for the
// steps that apply them: one a step, in the order they were sent. A short queue soaks up the
// jitter of their arrival without delaying them much.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/rules/input_state.hpp"

namespace tarvex::versus {

// The first input waits until this many are queued, so a late one finds another ahead of it.
inline constexpr std::size_t kInputQueueStart = 2;
// A client running ahead of the match loses its oldest inputs beyond this many.
inline constexpr std::size_t kInputQueueMost = 8;

struct NumberedInput {
  InputState input;
  std::uint64_t seq = 0;
};

class InputQueue {
 public:
  enum class Pushed { Kept, DroppedOldest };
  Pushed push(const NumberedInput& input);

  // This step's input; nothing while the queue is filling for the first time, or empty.
  std::optional<NumberedInput> next();
  // Whether a step finding nothing here is a repeat: the queue has given an input before.
  bool started() const { return started_; }
  std::size_t size() const { return size_; }

 private:
  std::array<NumberedInput, kInputQueueMost> ring_{};
  std::size_t head_ = 0;  // the oldest
  std::size_t size_ = 0;
  bool started_ = false;
};

}  // namespace tarvex::versus
