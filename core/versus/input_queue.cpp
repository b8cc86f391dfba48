#include "core/versus/input_queue.hpp"

namespace tarvex::versus {

InputQueue::Pushed InputQueue::push(const NumberedInput& input) {
  Pushed pushed = Pushed::Kept;
  if (size_ == kInputQueueMost) {
    head_ = (head_ + 1) % kInputQueueMost;
    --size_;
    pushed = Pushed::DroppedOldest;
  }
  ring_[(head_ + size_) % kInputQueueMost] = input;
  ++size_;
  return pushed;
}

std::optional<NumberedInput> InputQueue::next() {
  if (!started_ && size_ < kInputQueueStart) return std::nullopt;
  if (size_ == 0) return std::nullopt;
  started_ = true;
  const NumberedInput out = ring_[head_];
  head_ = (head_ + 1) % kInputQueueMost;
  --size_;
  return out;
}

}  // namespace tarvex::versus
