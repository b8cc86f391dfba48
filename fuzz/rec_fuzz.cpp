// Any bytes through every reader of the record notation: maps (with expansion and
// validation), weapons and movement. None of it may crash, leak or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/content/map.hpp"
#include "core/content/weapons.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tarvex::map::parse(text);
  (void)tarvex::weapons::parse(text);
  (void)tarvex::movement::parse(text);
  return 0;
}
