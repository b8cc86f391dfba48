#include "core/rng.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace tarvex {
namespace {

// Each helper is one draw, kept in its range, so seeded replays do not depend on which is used.
TEST(Rng, HelpersTakeOneDrawAndStayInRange) {
  Rng rng(7);
  Rng copy(7);
  for (int i = 0; i < 2000; ++i) {
    const std::size_t n = static_cast<std::size_t>(i % 5);
    switch (i % 3) {
      case 0: {
        const double s = rng.signed_unit();
        EXPECT_GE(s, -1.0);
        EXPECT_LT(s, 1.0);
        EXPECT_EQ(s, 2.0 * copy.unit() - 1.0);
        break;
      }
      case 1: {
        const float u = rng.uniform(-3.0f, 5.0f);
        EXPECT_GE(u, -3.0f);
        EXPECT_LE(u, 5.0f);
        copy.next_u32();
        break;
      }
      default: {
        const std::size_t k = rng.index(n);
        EXPECT_LT(k, n == 0 ? 1 : n);
        copy.next_u32();
      }
    }
  }
  EXPECT_EQ(rng.next_u32(), copy.next_u32());
}

}  // namespace
}  // namespace tarvex
