// The character filters behind the two text fields. Character 8 deletes the last character.
#pragma once

#include <cstddef>
#include <string>

namespace tarvex::text_input {

inline constexpr char32_t kBackspace = 8;
inline constexpr std::size_t kCodeLength = 6;  // characters in a room code

// User names: the characters the user-name rule allows, while the text is shorter than `max`.
void type_char(std::string& text, char32_t c, std::size_t max);
// Room codes: ASCII letters (upper-cased) and digits, at most six.
void type_code_char(std::string& code, char32_t c);

}  // namespace tarvex::text_input
