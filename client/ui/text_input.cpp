#include "client/ui/text_input.hpp"

#include "core/notation/utf8.hpp"
#include "core/user_name.hpp"

namespace tarvex::text_input {
namespace {

bool ascii_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}

}  // namespace

void type_char(std::string& text, char32_t c, std::size_t max) {
  // Tested before the length, so deleting still works in a full field.
  if (c == kBackspace) {
    utf8::pop_back(text);
  } else if (user_name::allowed(c) && text.size() < max) {
    text.push_back(static_cast<char>(c));
  }
}

void type_code_char(std::string& code, char32_t c) {
  if (c == kBackspace) {
    utf8::pop_back(code);
    return;
  }
  // Upper-casing comes before the filter, so b is stored as B.
  if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
  if ((ascii_letter(c) || ascii_digit(c)) && code.size() < kCodeLength) {
    code.push_back(static_cast<char>(c));
  }
}

}  // namespace tarvex::text_input
