// The look shared by the menu screens: background, the two-colour title, centred lines.
#pragma once

#include <limits>
#include <string_view>

#include "client/platform/canvas.hpp"

namespace tarvex::look {

inline constexpr platform::Color kBackground = platform::palette::menu_background;
inline constexpr platform::Color kGrey = platform::palette::silver;
inline constexpr platform::Color kError = platform::palette::enemy_pink;
inline constexpr platform::Color kWhite = platform::palette::white;
inline constexpr platform::Color kOrange = platform::palette::orange;

inline float width(const platform::Canvas& canvas) {
  return static_cast<float>(canvas.screen_size().width);
}
inline float height(const platform::Canvas& canvas) {
  return static_cast<float>(canvas.screen_size().height);
}

// Clears to the menu background with the pixel camera and the default material.
void begin_menu_screen(platform::Canvas& canvas);
// "TAR" in white and "VEX" in orange at size 96, centred together, baseline at y.
void title(platform::Canvas& canvas, float y);
// A line centred across the screen with its baseline at y, cut to fit within the margins.
void centred(platform::Canvas& canvas, std::string_view text, float y, int size,
             platform::Color color);
// A line centred on x = centre_x, cut to `max_width` when it is given.
void centred_on(platform::Canvas& canvas, std::string_view text, float centre_x, float y, int size,
                platform::Color color, float max_width = std::numeric_limits<float>::infinity());
// How wide a wrapped line may be: the window within its margins, and never very long.
float room_across(const platform::Canvas& canvas);
// A text from outside (an error, a server's message) centred with its first baseline at y,
// wrapped within the margins on as many lines as fit below, four at most; a window too short
// even for the first line moves the block up into it.
void wrapped(platform::Canvas& canvas, std::string_view text, float y, int size,
             platform::Color color);

}  // namespace tarvex::look
