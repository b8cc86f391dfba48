// The text rules of the sign-in server's requests, kept apart from the sockets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::login {

struct RequestLine {
  std::string_view method;  // first word, empty when missing
  std::string_view target;  // second word, empty when missing
  std::string_view path;    // the target up to its first "?"
};

RequestLine parse_request_line(std::string_view line);

// True when the target's query has a piece, among those separated by "&", exactly equal to
// "state=" followed by `state`. Compared in constant time so the answer's timing says nothing
// about how much of a guess was right.
bool state_matches(std::string_view target, std::string_view state);

// For a "Content-Length:" header line (any case): its value, 0 when that is no plain unsigned
// decimal number (an optional leading "+" allowed). Nothing for any other line.
std::optional<std::size_t> content_length_header(std::string_view line);

// Removes Unicode white space at both ends of valid UTF-8 text.
std::string trim_whitespace(std::string_view text);

}  // namespace tarvex::login
