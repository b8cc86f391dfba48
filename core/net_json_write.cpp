// Writing JSON text directly: reals in their own shortest form, strings escaped and checked.
#include "core/net_json.hpp"

#include <charconv>
#include <cmath>

#include "core/utf8.hpp"

namespace tarvex::net::json {
namespace {

// Lays out the shortest round-tripping digits: fixed notation for moderate magnitudes with at
// least one fractional digit, exponent notation without "+" or leading zeros otherwise.
template <class Real>
void write_real_impl(std::string& out, Real value) {
  // JSON has no token for NaN or infinity; the reader turns null back into NaN, so the sign of an
  // infinity is lost.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char sci[64];
  const auto done = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  char buf[64];
  char* o = buf;
  if (*p == '-') *o++ = *p++;
  char digits[32];
  int n = 0;
  for (; p < done.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  // Both skips are unconditional because scientific output has an exponent sign even when the
  // exponent is zero, as in "1.5e+00".
  ++p;  // 'e'
  const bool negative_exponent = p < done.ptr && *p == '-';
  ++p;  // exponent sign
  int exponent = 0;
  for (; p < done.ptr; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative_exponent) exponent = -exponent;

  // For 1234.5 the digits are "12345" and the exponent is 3, so point is 4 and the dot goes after
  // "1234".
  const int point = exponent + 1;  // digits before the decimal point
  // The widest fixed form has 16 integer digits: 1e15 becomes "1000000000000000.0", while 1e16 has
  // point 17 and becomes "1e16".
  if (point > 0 && point <= 16) {
    for (int i = 0; i < point; ++i) *o++ = i < n ? digits[i] : '0';
    *o++ = '.';
    if (n > point) {
      for (int i = point; i < n; ++i) *o++ = digits[i];
    } else {
      *o++ = '0';
    }
  } else if (point > -5 && point <= 0) {
    *o++ = '0';
    *o++ = '.';
    // 0.00012 has digits "12" and point -3, so three zeros follow "0."; 0.000001 has point -5 and
    // falls through to "1e-6".
    for (int i = point; i < 0; ++i) *o++ = '0';
    for (int i = 0; i < n; ++i) *o++ = digits[i];
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      for (int i = 1; i < n; ++i) *o++ = digits[i];
    }
    *o++ = 'e';
    o = std::to_chars(o, buf + sizeof buf, exponent).ptr;
  }
  out.append(buf, o);
}

}  // namespace

// Floats keep their own overload because widening first would print 0.1f with the digits of a
// double, "0.10000000149011612".
void write_real(std::string& out, float value) {
  write_real_impl(out, value);
}
void write_real(std::string& out, double value) {
  write_real_impl(out, value);
}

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
    // Bytes of a multi-byte sequence stay in the pending run and are copied unchanged. A malformed
    // byte is copied too, and skipping just one byte keeps the loop moving; the false result is
    // what tells the caller.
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
  // The flag is set but not cleared here, so one bad string still shows in error() after later
  // good ones.
  if (!write_string(out_, text)) failed_ = true;
}

std::string Writer::error() const {
  return failed_ ? "a string is not valid UTF-8" : "";
}

}  // namespace tarvex::net::json
