// What the window tests look for in the program's window: its size, the menu colours, the HUD's
// health panel, and where the pictures are kept.
#pragma once

#include <array>
#include <filesystem>

#include "tests/support/desktop.hpp"

namespace tarvex::testing {

inline constexpr platform::Size kWindow{1280, 800};
inline const std::array<int, 3> kOrange = rgb8(0.97f, 0.52f, 0.16f);
inline const std::array<int, 3> kOrangeHovered = rgb8(1.0f, 0.63f, 0.30f);
inline const std::array<int, 3> kInk = rgb8(0.05f, 0.055f, 0.07f);
inline const std::array<int, 3> kMenuBackground = rgb8(0.06f, 0.07f, 0.09f);

inline std::filesystem::path artifacts() {
  return artifacts_folder(TARVEX_BUILD_DIR "/artifacts");
}

// The health cross, the ten health bars and "100" at the bottom left of the HUD, in white.
inline int health_pixels(const platform::Image& image) {
  return count_bright(image, {8, image.size.height - 70, 330, 60}, 225);
}

// Most of a band is one colour (buttons, panels, backgrounds).
inline bool mostly(const platform::Image& image, Region r, std::array<int, 3> rgb) {
  return count_near(image, r, rgb, 8) * 10 >= r.w * r.h * 9;
}

}  // namespace tarvex::testing
