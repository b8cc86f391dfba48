// The program's one pseudo-random generator: uniform 32-bit draws, passed by reference
// to whatever rolls dice, so a seeded generator replays every roll in tests.
#pragma once

#include <cstdint>

namespace tarvex {

// PCG32 (XSH RR): small, fast and statistically sound for a game.
class Rng {
 public:
  explicit Rng(std::uint64_t seed = 0) { reseed(seed); }

  void reseed(std::uint64_t seed) {
    state_ = 0;
    next_u32();
    state_ += seed;
    next_u32();
  }

  std::uint32_t next_u32() {
    const std::uint64_t old = state_;
    state_ = old * 6364136223846793005ULL + kIncrement;
    const auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
    const auto rot = static_cast<std::uint32_t>(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
  }

  // u in [0, 1): one draw times 2^-32.
  double unit() { return static_cast<double>(next_u32()) * 0x1p-32; }

 private:
  static constexpr std::uint64_t kIncrement = 1442695040888963407ULL;
  std::uint64_t state_ = 0;
};

}  // namespace tarvex
