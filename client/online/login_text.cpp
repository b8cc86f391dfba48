#include "client/online/login_text.hpp"

#include <cstdint>
#include <limits>

#include "core/notation/utf8.hpp"

namespace tarvex::login {
namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;  // the length of the state is no secret
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned>(static_cast<unsigned char>(a[i])) ^
            static_cast<unsigned>(static_cast<unsigned char>(b[i]));
  }
  return diff == 0;
}

// The space range ends at U+200A, so the zero width space U+200B is not trimmed.
bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
         cp == 0x205f || cp == 0x3000;
}

}  // namespace

// "POST /token?state=ab HTTP/1.1" gives the method "POST", the target "/token?state=ab" and the
// path "/token"; words after the second are ignored. The results are views into the line, which
// must outlive them.
RequestLine parse_request_line(std::string_view line) {
  std::string_view words[2];
  std::size_t found = 0;
  std::size_t i = 0;
  while (found < 2) {
    while (i < line.size() && is_ascii_space(line[i])) ++i;
    if (i == line.size()) break;
    const std::size_t begin = i;
    while (i < line.size() && !is_ascii_space(line[i])) ++i;
    words[found++] = line.substr(begin, i - begin);
  }
  RequestLine out{words[0], words[1], words[1]};
  if (const auto q = out.target.find('?'); q != std::string_view::npos)
    out.path = out.target.substr(0, q);
  return out;
}

bool state_matches(std::string_view target, std::string_view state) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return false;
  // Pieces are compared as raw bytes without percent-decoding, so the state must appear in the
  // query exactly as it was handed out.
  std::string wanted = "state=";
  wanted += state;
  std::string_view query = target.substr(q + 1);
  bool matched = false;
  while (true) {
    const auto amp = query.find('&');
    // Every piece is compared, so the time taken does not depend on where a match is.
    matched |= constant_time_equal(query.substr(0, amp), wanted);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return matched;
}

std::optional<std::size_t> content_length_header(std::string_view line) {
  constexpr std::string_view kName = "content-length:";
  if (line.size() < kName.size()) return std::nullopt;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return std::nullopt;
  }
  std::string_view value = line.substr(kName.size());
  while (!value.empty() && is_ascii_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_ascii_space(value.back())) value.remove_suffix(1);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return 0;
  std::size_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::size_t>(c - '0');
    // Tests for overflow before multiplying. With a 64-bit size, 1844674407370955161 may still
    // take the digit 5, which gives the largest value, but a 6 lowers the limit to
    // 1844674407370955160 and the result is 0.
    if (n > (std::numeric_limits<std::size_t>::max() - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

std::string trim_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t after = begin;
    if (!is_unicode_space(utf8::next(text, after))) break;
    begin = after;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Walks back over continuation bytes to the start of the last character. In "hi" followed by
    // the three-byte U+3000, start goes from 4 to 2 and end becomes 2. Text of white space alone
    // has already moved begin to the end, so this loop does not run.
    std::size_t start = end - 1;
    while (start > begin && utf8::is_continuation(text[start])) --start;
    std::size_t after = start;
    if (!is_unicode_space(utf8::next(text, after))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace tarvex::login
