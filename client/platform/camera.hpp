// 2D cameras and their pure mappings, shared by the GL and the recording canvas so that what a
// test records lands exactly where the screen would show it.
//
// A camera maps a world point p to normalised coordinates n = (p - target) * zoom + offset, with
// (-1, -1) the top-left and (1, 1) the bottom-right corner of its destination (the drawing surface
// or a render target). So zoom (2 / w, 2 / h) shows w by h units around the target, and a positive
// zoom.y keeps the second axis growing downward.
#pragma once

#include "client/platform/geometry.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace tarvex::platform {

struct RenderTargetId {
  std::uint32_t value = 0;
  friend constexpr bool operator==(RenderTargetId, RenderTargetId) = default;
};

struct Camera2D {
  Point target;
  Point zoom{1.0f, 1.0f};
  Point offset;
  std::optional<RenderTargetId> render_target;  // none: the drawing surface

  // Pixels of a destination of the given size, origin at its top-left corner.
  static Camera2D pixels(Size destination);

  friend bool operator==(const Camera2D&, const Camera2D&) = default;
};

// `destination` is the pixel size of what the camera draws into.
Point world_to_screen(const Camera2D& camera, Size destination, Point world);
// The inverse; a zero zoom component maps every screen point to the target on that axis.
Point screen_to_world(const Camera2D& camera, Size destination, Point screen);

// Column-major 4x4 matrix taking world points to OpenGL clip space (y up) for this camera.
std::array<float, 16> projection_matrix(const Camera2D& camera);

// World units per destination pixel along x (1 for a pixel camera); guides circle tessellation.
float units_per_pixel(const Camera2D& camera, Size destination);

}  // namespace tarvex::platform
