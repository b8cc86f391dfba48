/*
 * Maps points between world and destination pixels, and builds the matrix that gives a shader the
 * same mapping. The conversions and the matrix must change together, or recorded positions drift
 * from drawn ones.
 */
#include "client/platform/camera.hpp"

#include <cmath>

namespace tarvex::platform {

Camera2D Camera2D::pixels(Size destination) {
  const float w = static_cast<float>(destination.width > 0 ? destination.width : 1);
  const float h = static_cast<float>(destination.height > 0 ? destination.height : 1);
  Camera2D camera;
  // For 800 x 600 the target is (400, 300) and zoom.x is 0.0025, so x = 0 lands on -1 and x = 800
  // on 1.
  camera.target = {w * 0.5f, h * 0.5f};
  camera.zoom = {2.0f / w, 2.0f / h};
  return camera;
}

Point world_to_screen(const Camera2D& camera, Size destination, Point world) {
  const float nx = (world.x - camera.target.x) * camera.zoom.x + camera.offset.x;
  const float ny = (world.y - camera.target.y) * camera.zoom.y + camera.offset.y;
  return {(nx + 1.0f) * 0.5f * static_cast<float>(destination.width),
          (ny + 1.0f) * 0.5f * static_cast<float>(destination.height)};
}

Point screen_to_world(const Camera2D& camera, Size destination, Point screen) {
  const float w = static_cast<float>(destination.width > 0 ? destination.width : 1);
  const float h = static_cast<float>(destination.height > 0 ? destination.height : 1);
  const float nx = screen.x / w * 2.0f - 1.0f - camera.offset.x;
  const float ny = screen.y / h * 2.0f - 1.0f - camera.offset.y;
  return {camera.zoom.x != 0.0f ? camera.target.x + nx / camera.zoom.x : camera.target.x,
          camera.zoom.y != 0.0f ? camera.target.y + ny / camera.zoom.y : camera.target.y};
}

std::array<float, 16> projection_matrix(const Camera2D& camera) {
  // Clip y points up while ours points down, hence the negated second row.
  std::array<float, 16> m{};
  m[0] = camera.zoom.x;
  m[5] = -camera.zoom.y;
  m[10] = 1.0f;
  // Multiplying out (x - target.x) * zoom.x + offset.x leaves this constant part; element 13 is
  // its y counterpart with the signs flipped to match element 5.
  m[12] = camera.offset.x - camera.target.x * camera.zoom.x;
  m[13] = camera.target.y * camera.zoom.y - camera.offset.y;
  m[15] = 1.0f;
  return m;
}

float units_per_pixel(const Camera2D& camera, Size destination) {
  // The normalised range is 2 wide, hence the half: 0.0025 * 0.5 * 800 gives 1 pixel per unit.
  const float scale = std::abs(camera.zoom.x) * 0.5f * static_cast<float>(destination.width);
  return scale > 0.0f && std::isfinite(scale) ? 1.0f / scale : 1.0f;
}

}  // namespace tarvex::platform
