// What the player chose for the window: windowed or covering the screen, and how many frames a
// second it may draw.
#pragma once

#include <cstdint>

namespace tarvex::platform {

// Fullscreen takes the desktop's own resolution: the display's mode is never changed.
enum class WindowMode : std::uint8_t { Windowed, Fullscreen };

// `Display`: the display's refresh (vsync). The others are a frame cap whatever the display
// refreshes at; `Unlimited` draws as fast as frames can be made.
enum class FrameCap : std::uint8_t { Display, Fps60, Fps120, Fps144, Unlimited };

// Frames a second of a fixed cap; 0 for `Display` and `Unlimited`.
constexpr int cap_rate(FrameCap cap) {
  switch (cap) {
    case FrameCap::Fps60:
      return 60;
    case FrameCap::Fps120:
      return 120;
    case FrameCap::Fps144:
      return 144;
    default:
      return 0;
  }
}

}  // namespace tarvex::platform
