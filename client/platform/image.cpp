/*
 * Reads single pixels from a captured picture and saves whole ones as PNG through stb_image_write.
 */
#include "client/platform/image.hpp"

#include <fmt/format.h>
#include <stb_image_write.h>

#include <array>

namespace tarvex::platform {

std::array<std::uint8_t, 4> Image::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= size.width || y >= size.height) return {0, 0, 0, 0};
  // In a picture 100 wide, pixel (3, 2) starts at byte (2 * 100 + 3) * 4 = 812.
  const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width) +
                  static_cast<std::size_t>(x)) *
                 4u;
  // Covers a buffer shorter than its size claims.
  if (i + 3 >= rgba.size()) return {0, 0, 0, 0};
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

std::expected<void, std::string> write_png(const Image& image, const std::string& path) {
  const auto expected_bytes =
      static_cast<std::size_t>(image.size.width) * static_cast<std::size_t>(image.size.height) * 4u;
  // The writer gets only a pointer and reads height times stride bytes, so the buffer must match
  // exactly.
  if (image.size.width <= 0 || image.size.height <= 0 || image.rgba.size() != expected_bytes) {
    return std::unexpected(fmt::format("cannot write {}: the picture is empty", path));
  }
  const int ok = stbi_write_png(path.c_str(), image.size.width, image.size.height, 4,
                                image.rgba.data(), image.size.width * 4);
  if (ok == 0) return std::unexpected(fmt::format("cannot write {}", path));
  return {};
}

}  // namespace tarvex::platform
