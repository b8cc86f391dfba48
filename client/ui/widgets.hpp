// The two widgets the menu screens are made of, immediate-mode: drawn from the caller's data
// every frame, reporting the clicks of that frame, keeping nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/platform/canvas.hpp"
#include "client/platform/input.hpp"

namespace tarvex::ui {

inline constexpr float kWidgetWidth = 420.0f;
inline constexpr float kWidgetHeight = 64.0f;

enum class ButtonStyle { Primary, Plain };

// What the buttons drawn in a frame saw, for the app to make heard: the button under the
// pointer (by its top-left corner) and whether one was clicked. The caller owns it and clears
// it each frame; the widgets keep nothing.
struct Signals {
  std::optional<platform::Point> hovered;
  bool clicked = false;
};

// A 420 x 64 button centred across the screen with its top edge at y; true when the left
// mouse button went down on it this frame. What it saw joins `seen`.
bool button(platform::Canvas& canvas, const platform::Input& input, Signals& seen,
            std::string_view label, ButtonStyle style, float y);
// The same, heard by nobody: for drawings no player hears.
bool button(platform::Canvas& canvas, const platform::Input& input, std::string_view label,
            ButtonStyle style, float y);

// A compact button filling `box` with its label at the left, as the settings' values are
// drawn; `marked` outlines it in orange (a value waiting for its key). True when clicked.
bool value_button(platform::Canvas& canvas, const platform::Input& input, Signals& seen,
                  platform::Rect box, std::string_view label, bool marked,
                  platform::Color text_color = platform::palette::white);

// A bar across `box` filled to `value` of `most`, its number at the right end. The left button
// pressed on it, or held while `dragging` (which it sets and clears), sets the value from the
// pointer's place; the new value, or nothing when it stays.
std::optional<std::uint32_t> slider(platform::Canvas& canvas, const platform::Input& input,
                                    Signals& seen, platform::Rect box, std::uint32_t value,
                                    std::uint32_t most, bool& dragging);

// A 420 x 64 field showing `text` and a caret that blinks every half second of `time`.
void text_box(platform::Canvas& canvas, std::string_view text, float y, double time);

// "_" for the first half of every second, a blank for the second.
std::string_view caret(double time);

}  // namespace tarvex::ui
