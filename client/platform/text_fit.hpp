// Fitting texts the program does not control (error messages, server texts, player names) into
// the room a screen has for them, so they never run past the window or under other things.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "client/platform/canvas.hpp"

namespace tarvex::platform {

inline constexpr std::string_view kEllipsis = "\u2026";

// The lines of `text` at `size` pixels, none wider than `max_width`: broken at blanks, a word
// wider than a whole line broken between characters, at most `max_lines` lines; when the text
// does not fit, the last line ends in an ellipsis. Only as much of the text as the lines could
// ever hold is looked at, so the cost depends on the room given, never on the text's length.
std::vector<std::string> fit_lines(const Canvas& canvas, std::string_view text, int size,
                                   float max_width, std::size_t max_lines);

// The text on one line of at most `max_width` pixels: whole, or its start with an ellipsis.
std::string fit_line(const Canvas& canvas, std::string_view text, int size, float max_width);

}  // namespace tarvex::platform
