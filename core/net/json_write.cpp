// Writing JSON text directly: strings escaped and checked, reals through real_text.
#include "core/net/json.hpp"

#include <charconv>

#include "core/notation/utf8.hpp"

namespace tarvex::net::json {

bool write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  bool valid = true;
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t n = utf8::sequence_length(text, i);
      if (n == 0) {
        valid = false;
        ++i;
      } else {
        i += n;
      }
      continue;
    }
    out.append(text.data() + run, i - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    run = ++i;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
  return valid;
}

void Writer::whole(std::uint64_t value) {
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void Writer::vec(Vec2 v) {
  out_ += '[';
  write_real(out_, v.x);
  out_ += ',';
  write_real(out_, v.z);
  out_ += ']';
}

void Writer::string(std::string_view text) {
  if (!write_string(out_, text)) failed_ = true;
}

std::string Writer::error() const {
  return failed_ ? "a string is not valid UTF-8" : "";
}

}  // namespace tarvex::net::json
