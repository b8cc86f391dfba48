#include "client/ui/text_input.hpp"

namespace tarvex::text_input {
namespace {

// Removes one whole UTF-8 character, continuation bytes and all.
void drop_last(std::string& text) {
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((byte & 0xC0) != 0x80) break;
  }
}

bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

void type_char(std::string& text, char32_t c, std::size_t max) {
  if (c == kBackspace) {
    drop_last(text);
  } else if ((ascii_letter(c) || ascii_digit(c) || c == '_') && text.size() < max) {
    text.push_back(static_cast<char>(c));
  }
}

void type_code_char(std::string& code, char32_t c) {
  if (c == kBackspace) {
    drop_last(code);
    return;
  }
  if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
  if ((ascii_letter(c) || ascii_digit(c)) && code.size() < kCodeLength) {
    code.push_back(static_cast<char>(c));
  }
}

}  // namespace tarvex::text_input
