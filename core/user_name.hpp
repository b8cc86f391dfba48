// The rule every user name keeps: the name-picking screen lets only its characters be typed,
// up to its length, and the account server turns away any name that breaks it.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvex::user_name {

inline constexpr std::size_t kShortest = 3;
inline constexpr std::size_t kLongest = 16;

// The account server's answer to a name that breaks the rule.
inline constexpr std::string_view kBadName = "names need 3 to 16 letters, digits or _";
// The rule as the name-picking screen shows it.
inline constexpr std::string_view kHint = "3 to 16 letters, digits or underscores";

// ASCII letters, digits and '_'.
constexpr bool allowed(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// kShortest to kLongest allowed characters. A byte of a longer UTF-8 character is never allowed.
constexpr bool valid(std::string_view name) {
  if (name.size() < kShortest || name.size() > kLongest) return false;
  for (const char c : name) {
    if (!allowed(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace tarvex::user_name
