// Any bytes through every reader of the record notation: maps (with expansion and
// validation), weapons, movement and sounds. None of it may crash, leak or trip a sanitizer,
// and every sound of a book that passes its checks must synthesise within full scale.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/content/map.hpp"
#include "core/content/sounds.hpp"
#include "core/content/weapons.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tarvex::map::parse(text);
  (void)tarvex::weapons::parse(text);
  (void)tarvex::movement::parse(text);
  if (const auto book = tarvex::sounds::parse(text)) {
    // A low rate keeps each run quick; the sums are the same at any rate.
    for (const auto& samples : tarvex::synthesise_all(*book, 8000)) {
      for (const float v : samples) {
        if (!(std::abs(v) <= 1.0f)) __builtin_trap();
      }
    }
  }
  return 0;
}
