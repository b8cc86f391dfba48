/*
 * Checks the mapping between world and screen points against hand-worked positions, its own
 * inverse and the projection matrix. The matrix test matters most when either side changes: the
 * GPU uses one and pointer positions the other, so both must put a point in the same place.
 */
#include "client/platform/camera.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvex::platform {
namespace {

// The match view: 26 m tall, 26 * aspect wide, centred on the target.
Camera2D view_camera(Point target, Size window) {
  const float a = static_cast<float>(window.width) / static_cast<float>(window.height);
  Camera2D c;
  c.target = target;
  // Clip space is 2 units across, so 2 / (26 * a) fits the width and 2 / 26 = 1 / 13 the height.
  // At 1600x800, a is 2 and 52 m fill the width.
  c.zoom = {2.0f / (26.0f * a), 1.0f / 13.0f};
  return c;
}

TEST(Camera, PixelCameraIsTheIdentity) {
  const Size screen{1280, 800};
  const Camera2D c = Camera2D::pixels(screen);
  for (const Point p : {Point{0, 0}, Point{1280, 800}, Point{17.5f, 640.25f}}) {
    const Point s = world_to_screen(c, screen, p);
    EXPECT_NEAR(s.x, p.x, 1e-3f);
    EXPECT_NEAR(s.y, p.y, 1e-3f);
  }
}

TEST(Camera, ViewCameraShowsTwentySixMetresAroundTheTarget) {
  const Size screen{1600, 800};
  const Camera2D c = view_camera({10.0f, -4.0f}, screen);
  const Point centre = world_to_screen(c, screen, {10.0f, -4.0f});
  EXPECT_NEAR(centre.x, 800.0f, 1e-3f);
  EXPECT_NEAR(centre.y, 400.0f, 1e-3f);
  // 13 m south of the target is the bottom edge; 26 m east (aspect 2) is the right edge.
  const Point bottom = world_to_screen(c, screen, {10.0f, 9.0f});
  EXPECT_NEAR(bottom.y, 800.0f, 1e-2f);
  const Point right = world_to_screen(c, screen, {36.0f, -4.0f});
  EXPECT_NEAR(right.x, 1600.0f, 1e-2f);
}

TEST(Camera, ScreenToWorldInvertsWorldToScreen) {
  const Size screen{1001, 601};
  Camera2D c = view_camera({3.0f, 2.0f}, screen);
  // A nonzero offset makes the round trip fail if either direction leaves it out.
  c.offset = {0.25f, -0.5f};
  for (const Point p : {Point{0, 0}, Point{-12.5f, 7.0f}, Point{40.0f, -30.0f}}) {
    const Point back = screen_to_world(c, screen, world_to_screen(c, screen, p));
    EXPECT_NEAR(back.x, p.x, 1e-3f);
    EXPECT_NEAR(back.y, p.y, 1e-3f);
  }
}

TEST(Camera, OffsetMovesTheTargetOffCentre) {
  const Size screen{800, 600};
  Camera2D c = Camera2D::pixels(screen);
  c.offset = {0.5f, 0.0f};  // a quarter of the width to the right
  // Offsets are in clip units, where half the width is 1: 0.5 * 400 = 200 pixels, so the centre at
  // 400 lands on 600.
  const Point s = world_to_screen(c, screen, {400.0f, 300.0f});
  EXPECT_NEAR(s.x, 600.0f, 1e-3f);
  EXPECT_NEAR(s.y, 300.0f, 1e-3f);
}

TEST(Camera, ZeroZoomAndEmptyDestinationsStayFinite) {
  Camera2D c;
  c.target = {5.0f, 6.0f};
  c.zoom = {0.0f, 0.0f};
  // Inverting a zoom of 0 would divide by zero; the answer falls back to the target.
  const Point w = screen_to_world(c, {0, 0}, {100.0f, 100.0f});
  EXPECT_EQ(w, (Point{5.0f, 6.0f}));
  const Camera2D p = Camera2D::pixels({0, 0});
  EXPECT_TRUE(std::isfinite(p.zoom.x) && std::isfinite(p.zoom.y));
  // With no zoom to derive a scale from, the result is 1.
  EXPECT_EQ(units_per_pixel(c, {100, 100}), 1.0f);
}

TEST(Camera, ProjectionAgreesWithTheMapping) {
  // Clip space has y up; the mapping has y down from the top-left corner.
  const Size screen{1280, 800};
  Camera2D c = view_camera({1.5f, -2.0f}, screen);
  c.offset = {0.1f, 0.2f};
  const auto m = projection_matrix(c);
  for (const Point p : {Point{0, 0}, Point{4.0f, 3.0f}, Point{-9.0f, 11.0f}}) {
    // The matrix is stored column by column, so the translation sits in elements 12 and 13.
    const float cx = m[0] * p.x + m[4] * p.y + m[12];
    const float cy = m[1] * p.x + m[5] * p.y + m[13];
    const Point s = world_to_screen(c, screen, p);
    EXPECT_NEAR((cx + 1.0f) * 0.5f * 1280.0f, s.x, 1e-2f);
    // Clip y of 1 is the top edge and maps to pixel 0, hence 1 - cy where x uses cx + 1.
    EXPECT_NEAR((1.0f - cy) * 0.5f * 800.0f, s.y, 1e-2f);
  }
}

TEST(Camera, FloorPointsConvertWithSouthDownward) {
  // Copy initialisation compiles only while the conversion is implicit, and y keeps its sign.
  const Point p = Vec2{2.0f, 3.0f};
  EXPECT_EQ(p, (Point{2.0f, 3.0f}));
}

}  // namespace
}  // namespace tarvex::platform
