// A bounded queue between exactly one producer thread and one consumer thread, with no lock: the
// frame loop hands the audio callback its commands through it, and neither side ever waits. A
// push onto a full queue is dropped and counted rather than blocking the frame.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace tarvex::platform {

enum class Pushed : unsigned char { Queued, Dropped };

template <typename T, std::size_t Capacity>
class SpscQueue {
  static_assert(std::has_single_bit(Capacity), "the ring's indices wrap by masking");
  static_assert(std::is_trivially_copyable_v<T>, "slots are copied without running code");

 public:
  // Producer side only.
  Pushed push(const T& value) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == Capacity) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return Pushed::Dropped;
    }
    slots_[tail & kMask] = value;
    // The slot is written before the consumer can see the new tail.
    tail_.store(tail + 1, std::memory_order_release);
    return Pushed::Queued;
  }

  // Consumer side only.
  std::optional<T> pop() {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
    const T value = slots_[head & kMask];
    // The slot is read before the producer may reuse it.
    head_.store(head + 1, std::memory_order_release);
    return value;
  }

  // Either side: how many pushes found the queue full since it was made.
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  static constexpr std::size_t capacity() { return Capacity; }

 private:
  static constexpr std::size_t kMask = Capacity - 1;
  // Apart, so the two threads do not share a cache line for their own index.
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
  alignas(64) std::atomic<std::uint64_t> dropped_{0};
  std::array<T, Capacity> slots_{};
};

}  // namespace tarvex::platform
