#include "core/notation/real_text.hpp"

#include <charconv>
#include <cmath>

namespace tarvex::real_text {
namespace {

// Lays out the shortest round-tripping digits: fixed notation for moderate magnitudes with at
// least one fractional digit, exponent notation without "+" or leading zeros otherwise.
template <class Real>
void append_impl(std::string& out, Real value) {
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
  ++p;  // 'e'
  const bool negative_exponent = p < done.ptr && *p == '-';
  ++p;  // exponent sign
  int exponent = 0;
  for (; p < done.ptr; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative_exponent) exponent = -exponent;

  const int point = exponent + 1;  // digits before the decimal point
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

void append(std::string& out, float value) {
  append_impl(out, value);
}
void append(std::string& out, double value) {
  append_impl(out, value);
}

}  // namespace tarvex::real_text
