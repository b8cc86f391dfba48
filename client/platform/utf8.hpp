// Decoding UTF-8 one character at a time; malformed bytes become U+FFFD so nothing is lost or
// fatal.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvex::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point starting at `i`, advancing `i` past it (always by at least one byte).
constexpr char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1Fu;
    min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0Fu;
    min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07u;
    min = 0x10000;
  } else
    return kReplacementCharacter;
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size()) return kReplacementCharacter;
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) return kReplacementCharacter;
    cp = (cp << 6) | (c & 0x3Fu);
    ++i;
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacementCharacter;
  return cp;
}

}  // namespace tarvex::platform
