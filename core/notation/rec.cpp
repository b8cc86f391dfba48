#include "core/notation/rec.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/notation/utf8.hpp"

namespace tarvex::rec {
namespace {

bool is_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ident_char(char c) {
  return is_ident_start(c) || (c >= '0' && c <= '9');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Converts a decimal literal the way a parser of 32-bit reals would: magnitudes beyond the
// range become infinities, tiny ones zero, instead of being refused.
float to_float(std::string_view token) {
  const char* first = token.data();
  const char* last = token.data() + token.size();
  float f = 0.0f;
  auto [p, ec] = std::from_chars(first, last, f);
  if (ec == std::errc{} && p == last) return f;
  double d = 0.0;
  auto [pd, ecd] = std::from_chars(first, last, d);
  const bool negative = !token.empty() && token.front() == '-';
  if (ecd == std::errc{} && pd == last) {
    if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
      return negative ? -std::numeric_limits<float>::infinity()
                      : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(d);
  }
  // Out of range even for doubles: the exponent's sign decides between huge and tiny.
  const auto e = token.find_first_of("eE");
  const bool tiny = e != std::string_view::npos && e + 1 < token.size() && token[e + 1] == '-';
  const float magnitude = tiny ? 0.0f : std::numeric_limits<float>::infinity();
  return negative ? -magnitude : magnitude;
}

}  // namespace

bool Cursor::fail_at(std::size_t at, std::string_view message) {
  if (!error_.empty()) return false;
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if (!utf8::is_continuation(text_[i])) {  // count characters, not bytes
      ++column;
    }
  }
  error_ = fmt::format("{}:{}: {}", line, column, message);
  return false;
}

std::string Cursor::describe_here() const {
  if (at_end()) return "the end of the text";
  const char c = text_[pos_];
  if (is_ident_start(c)) {
    std::size_t end = pos_;
    while (end < text_.size() && is_ident_char(text_[end])) ++end;
    return fmt::format("`{}`", text_.substr(pos_, end - pos_));
  }
  if (is_digit(c) || c == '-') {
    std::size_t end = pos_ + 1;
    while (end < text_.size() && (is_ident_char(text_[end]) || text_[end] == '.')) ++end;
    return fmt::format("`{}`", text_.substr(pos_, end - pos_));
  }
  if (c == '"') return "a text";
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u >= 0x7F) return fmt::format("byte 0x{:02X}", u);
  return fmt::format("`{}`", c);
}

bool Cursor::fail_expected(std::string_view expected) {
  return fail_at(pos_, fmt::format("expected {}, found {}", expected, describe_here()));
}

bool Cursor::unknown_variant(std::size_t at, std::string_view found, const std::string_view* names,
                             std::size_t count) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) list += ", ";
    list += fmt::format("`{}`", names[i]);
  }
  return fail_at(at, fmt::format("unknown variant `{}`, expected one of {}", found, list));
}

bool Cursor::skip_blank() {
  if (failed()) return false;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
      while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
      const std::size_t start = pos_;
      std::size_t nesting = 0;
      while (true) {
        if (pos_ + 1 >= text_.size()) return fail_at(start, "unclosed block comment");
        if (text_[pos_] == '/' && text_[pos_ + 1] == '*') {
          ++nesting;
          pos_ += 2;
        } else if (text_[pos_] == '*' && text_[pos_ + 1] == '/') {
          pos_ += 2;
          if (--nesting == 0) break;
        } else {
          ++pos_;
        }
      }
    } else {
      break;
    }
  }
  return true;
}

bool Cursor::expect(char c, std::string_view expected) {
  if (!skip_blank()) return false;
  if (peek() == c && !at_end()) {
    ++pos_;
    return true;
  }
  return fail_expected(expected);
}

bool Cursor::eat(char c) {
  if (!skip_blank() || at_end() || text_[pos_] != c) return false;
  ++pos_;
  return true;
}

bool Cursor::peek_identifier(std::string_view& out) {
  if (!skip_blank() || at_end() || !is_ident_start(text_[pos_])) return false;
  std::size_t end = pos_;
  while (end < text_.size() && is_ident_char(text_[end])) ++end;
  out = text_.substr(pos_, end - pos_);
  return true;
}

bool Cursor::identifier(std::string_view& out, std::string_view expected) {
  if (!peek_identifier(out)) return failed() ? false : fail_expected(expected);
  pos_ += out.size();
  return true;
}

bool Cursor::enter(std::size_t at) {
  if (++depth_ > kMaxDepth) {
    return fail_at(at, fmt::format("values nest deeper than {} levels", kMaxDepth));
  }
  return true;
}

// -?digits(.digits)?([eE][+-]?digits)?
bool Cursor::number_token(std::string_view& out) {
  const std::size_t start = pos_;
  std::size_t i = pos_;
  if (i < text_.size() && text_[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < text_.size() && is_digit(text_[i])) ++i;
  if (i == digits) return false;
  if (i + 1 < text_.size() && text_[i] == '.' && is_digit(text_[i + 1])) {
    i += 2;
    while (i < text_.size() && is_digit(text_[i])) ++i;
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text_.size() && (text_[j] == '+' || text_[j] == '-')) ++j;
    if (j < text_.size() && is_digit(text_[j])) {
      while (j < text_.size() && is_digit(text_[j])) ++j;
      i = j;
    }
  }
  out = text_.substr(start, i - start);
  pos_ = i;
  return true;
}

bool Cursor::real(float& out) {
  if (!skip_blank()) return false;
  const bool negative = peek() == '-';
  const std::size_t after_sign = pos_ + (negative ? 1 : 0);
  if (after_sign < text_.size() && is_ident_start(text_[after_sign])) {
    std::size_t end = after_sign;
    while (end < text_.size() && is_ident_char(text_[end])) ++end;
    const auto word = text_.substr(after_sign, end - after_sign);
    if (word == "inf") {
      out = negative ? -std::numeric_limits<float>::infinity()
                     : std::numeric_limits<float>::infinity();
    } else if (word == "NaN" && !negative) {
      out = std::numeric_limits<float>::quiet_NaN();
    } else {
      return fail_expected("a number");
    }
    pos_ = end;
    return true;
  }
  std::string_view token;
  if (!number_token(token)) return fail_expected("a number");
  out = to_float(token);
  return true;
}

bool Cursor::whole(std::uint32_t& out) {
  if (!skip_blank()) return false;
  const std::size_t start = pos_;
  std::string_view token;
  if (!number_token(token)) return fail_expected("a whole number");
  constexpr auto kRange = "a whole number from 0 to 4294967295";
  if (token.find_first_of(".eE") != std::string_view::npos) {
    pos_ = start;
    return fail_expected(kRange);
  }
  std::string_view digits = token;
  bool negative = false;
  if (digits.front() == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  std::uint32_t value = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || p != digits.data() + digits.size() || (negative && value != 0)) {
    pos_ = start;
    return fail_expected(kRange);
  }
  out = value;
  return true;
}

bool Cursor::text(std::string& out) {
  if (!skip_blank()) return false;
  const std::size_t start = pos_;
  if (peek() != '"' || at_end()) return fail_expected("a text in double quotes");
  ++pos_;
  out.clear();
  while (true) {
    if (at_end()) return fail_at(start, "unclosed text");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c != '\\') {
      out.push_back(c);
      ++pos_;
      continue;
    }
    const std::size_t escape_at = pos_;
    if (pos_ + 1 >= text_.size()) return fail_at(start, "unclosed text");
    const char e = text_[pos_ + 1];
    pos_ += 2;
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case '0':
        out.push_back('\0');
        break;
      case 'u': {
        // \u{1F373}: one to six hexadecimal digits naming a Unicode scalar value.
        std::size_t close = text_.find('}', pos_);
        std::uint32_t cp = 0;
        if (peek() != '{' || close == std::string_view::npos || close == pos_ + 1 ||
            close - pos_ - 1 > 6 ||
            std::from_chars(text_.data() + pos_ + 1, text_.data() + close, cp, 16).ptr !=
                text_.data() + close ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          return fail_at(escape_at, "expected a Unicode escape such as \\u{e9}");
        }
        pos_ = close + 1;
        utf8::append(out, cp);
        break;
      }
      default:
        return fail_at(escape_at, fmt::format("unknown escape `\\{}` in a text", e));
    }
  }
}

bool Cursor::boolean(bool& out) {
  if (!skip_blank()) return false;
  std::string_view word;
  if (peek_identifier(word) && (word == "true" || word == "false")) {
    out = word == "true";
    pos_ += word.size();
    return true;
  }
  return fail_expected("`true` or `false`");
}

bool Cursor::end_of_input() {
  if (!skip_blank()) return false;
  return at_end() || fail_expected("the end of the text after the value");
}

bool Cursor::skip_body(char close) {
  // Items of a tuple, record, list or map, separated by commas, a trailing one allowed.
  // Records hold `name: value`, maps `key: value`; both are accepted in either bracket.
  while (true) {
    if (!skip_blank()) return false;
    if (eat(close)) return true;
    if (!skip_value()) return false;
    if (!skip_blank()) return false;
    if (eat(':') && !skip_value()) return false;
    if (!skip_blank()) return false;
    if (eat(close)) return true;
    if (!expect(',', fmt::format("`,` or `{}`", close))) return false;
  }
}

bool Cursor::skip_value() {
  if (!skip_blank()) return false;
  if (at_end()) return fail_expected("a value");
  const std::size_t at = pos_;
  const char c = text_[pos_];
  auto nested = [&](char close) {
    ++pos_;
    if (!enter(at) || !skip_body(close)) return false;
    leave();
    return true;
  };
  switch (c) {
    case '(':
      return nested(')');
    case '[':
      return nested(']');
    case '{':
      return nested('}');
    case '"': {
      std::string ignored;
      return text(ignored);
    }
    default:
      break;
  }
  if (is_ident_start(c)) {
    std::string_view word;
    identifier(word, "");
    if (!skip_blank()) return false;
    if (peek() == '(' && !at_end()) return skip_value();  // a named record or variant
    return true;
  }
  if (c == '-' && pos_ + 1 < text_.size() && is_ident_start(text_[pos_ + 1])) {
    float ignored = 0.0f;
    return real(ignored);
  }
  std::string_view token;
  if (number_token(token)) return true;
  return fail_expected("a value");
}

}  // namespace tarvex::rec
