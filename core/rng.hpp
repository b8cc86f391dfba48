// The program's one pseudo-random generator: uniform 32-bit draws, passed by reference
// to whatever rolls dice, so a seeded generator replays every roll in tests.
#pragma once

#include <cstddef>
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

  // Every helper below takes exactly one draw, so replays stay in step whichever is used.

  // u in [0, 1): one draw times 2^-32.
  double unit() { return static_cast<double>(next_u32()) * 0x1p-32; }

  // In [-1, 1): 2u - 1.
  double signed_unit() { return 2.0 * unit() - 1.0; }

  // lo + u (hi - lo), worked out in single precision.
  float uniform(float lo, float hi) { return lo + static_cast<float>(unit()) * (hi - lo); }

  // An index in [0, n): floor(n u). With n = 0 the draw is still taken and 0 comes back, so a
  // pick that finds nothing to choose from does not shift the draws after it.
  std::size_t index(std::size_t n) {
    const auto i = static_cast<std::size_t>(static_cast<double>(n) * unit());
    return n == 0 ? 0 : (i < n ? i : n - 1);
  }

 private:
  static constexpr std::uint64_t kIncrement = 1442695040888963407ULL;
  std::uint64_t state_ = 0;
};

}  // namespace tarvex
