// UTF-8, in one place: validating, decoding one character at a time, and repairing text with
// U+FFFD where its bytes are malformed, so nothing is lost or fatal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvex::utf8 {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

constexpr bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Which bytes of a malformed sequence one U+FFFD stands for (always at least one).
enum class Malformed {
  // Each maximal subpart, as Unicode recommends: the longest run that could still have begun
  // a well-formed sequence. An overlong or surrogate form gives one U+FFFD per byte.
  MaximalSubpart,
  // The lead byte with the continuation bytes it announces, as far as they are present.
  WholeSequence,
};

namespace detail {

// How many bytes from `i` follow the rules of a well-formed sequence, and how many it needs.
// The first continuation byte's range rules out overlong forms, surrogates and values past
// U+10FFFF; the others are plain continuation bytes.
struct Prefix {
  std::size_t matched = 0;
  std::size_t needed = 1;
};

constexpr Prefix prefix_at(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return {1, 1};
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  std::size_t needed = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {0, 1};
  }
  std::size_t k = 1;
  for (; k < needed && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80u) || b > (k == 1 ? hi : 0xBFu)) break;
  }
  return {k, needed};
}

}  // namespace detail

// The length of the well-formed sequence starting at `i`, or 0.
constexpr std::size_t sequence_length(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  const detail::Prefix p = detail::prefix_at(s, i);
  return p.matched == p.needed ? p.needed : 0;
}

constexpr bool is_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The character starting at `i`, advancing `i` past it (always by at least one byte); a
// malformed sequence reads as U+FFFD.
constexpr char32_t next(std::string_view s, std::size_t& i,
                        Malformed policy = Malformed::MaximalSubpart) {
  const detail::Prefix p = detail::prefix_at(s, i);
  const auto lead = static_cast<unsigned char>(s[i]);
  if (p.matched == p.needed) {
    char32_t cp = p.needed == 1 ? lead : lead & (0x7Fu >> p.needed);
    for (std::size_t k = 1; k < p.needed; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    }
    i += p.needed;
    return cp;
  }
  std::size_t skip = p.matched == 0 ? 1 : p.matched;
  if (policy == Malformed::WholeSequence) {
    const std::size_t announced = (lead & 0xE0) == 0xC0   ? 2
                                  : (lead & 0xF0) == 0xE0 ? 3
                                  : (lead & 0xF8) == 0xF0 ? 4
                                                          : 1;
    skip = 1;
    while (skip < announced && i + skip < s.size() && is_continuation(s[i + skip])) ++skip;
  }
  i += skip;
  return kReplacementCharacter;
}

// `bytes` with every malformed sequence replaced by U+FFFD, one per maximal subpart.
std::string decode_lossy(std::string_view bytes);

// Appends the code point `cp` (a Unicode scalar value) as UTF-8.
void append(std::string& out, char32_t cp);

// Removes the last whole character, continuation bytes and all; nothing when empty.
void pop_back(std::string& text);

}  // namespace tarvex::utf8
