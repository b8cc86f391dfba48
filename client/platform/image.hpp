// Captured pictures: 8-bit RGBA, rows from the top, and writing them as PNG files.
#pragma once

#include "client/platform/color.hpp"
#include "client/platform/geometry.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tarvex::platform {

struct Image {
  Size size;
  std::vector<std::uint8_t> rgba;  // size.width * size.height * 4 bytes, top row first

  // The pixel at (x, y) from the top-left; transparent black outside the picture.
  std::array<std::uint8_t, 4> at(int x, int y) const;
};

// Fails with a one-line reason ("cannot write {path}") on an empty picture or an unwritable path.
std::expected<void, std::string> write_png(const Image& image, const std::string& path);

}  // namespace tarvex::platform
