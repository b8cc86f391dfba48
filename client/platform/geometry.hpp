// Screen and world points for drawing. Floor positions (core Vec2, x east and z south) convert
// implicitly, since south is downward on screen and the world camera keeps that orientation.
#pragma once

#include "core/vec2.hpp"

#include <cmath>

namespace tarvex::platform {

struct Point {
  float x = 0.0f;
  float y = 0.0f;

  constexpr Point() = default;
  constexpr Point(float px, float py) : x(px), y(py) {}
  constexpr Point(Vec2 v) : x(v.x), y(v.z) {}  // NOLINT: floor points are drawn as they are

  friend constexpr Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr Point operator*(Point a, float k) { return {a.x * k, a.y * k}; }
  friend constexpr Point operator*(float k, Point a) { return {a.x * k, a.y * k}; }
  friend constexpr bool operator==(Point, Point) = default;
};

// Whole pixels: the drawing surface, a render target.
struct Size {
  int width = 0;
  int height = 0;
  friend constexpr bool operator==(Size, Size) = default;
};

struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

inline bool finite(float v) {
  return std::isfinite(v);
}
inline bool finite(Point p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}
inline bool finite(const Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h);
}

}  // namespace tarvex::platform
