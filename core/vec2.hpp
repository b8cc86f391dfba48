// Floor geometry: (x, z) in metres, x east, z south, 32-bit reals throughout
// so every caller rounds exactly like the rules do.
#pragma once

#include <cmath>

namespace tarvex {

struct Vec2 {
  float x = 0.0f;
  float z = 0.0f;

  friend constexpr Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.z + b.z}; }
  friend constexpr Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.z - b.z}; }
  friend constexpr Vec2 operator-(Vec2 a) { return {-a.x, -a.z}; }
  friend constexpr Vec2 operator*(Vec2 a, float k) { return {a.x * k, a.z * k}; }
  friend constexpr Vec2 operator*(float k, Vec2 a) { return {a.x * k, a.z * k}; }
  friend constexpr Vec2 operator/(Vec2 a, float k) { return {a.x / k, a.z / k}; }
  constexpr Vec2& operator+=(Vec2 b) { return *this = *this + b; }
  constexpr Vec2& operator-=(Vec2 b) { return *this = *this - b; }
  friend constexpr bool operator==(Vec2, Vec2) = default;
};

constexpr float dot(Vec2 a, Vec2 b) {
  return a.x * b.x + a.z * b.z;
}
constexpr float cross(Vec2 a, Vec2 b) {
  return a.x * b.z - a.z * b.x;
}
inline float length(Vec2 v) {
  return std::sqrt(v.x * v.x + v.z * v.z);
}

// Degrees to radians with pi/180 rounded to a 32-bit real first, as the rules do.
inline float radians(float degrees) {
  constexpr float k = static_cast<float>(3.14159265358979323846 / 180.0);
  return degrees * k;
}

// R(phi)(x, z) = (x cos phi - z sin phi, x sin phi + z cos phi), from precomputed cos and sin.
struct Rotation {
  float c = 1.0f;
  float s = 0.0f;

  static Rotation of_degrees(float degrees) {
    const float a = radians(degrees);
    return {std::cos(a), std::sin(a)};
  }
  // R(theta): the floor into a piece's own frame.
  constexpr Vec2 apply(Vec2 v) const { return {v.x * c - v.z * s, v.x * s + v.z * c}; }
  // R(-theta): a piece's own frame back onto the floor.
  constexpr Vec2 undo(Vec2 v) const { return {v.x * c + v.z * s, -v.x * s + v.z * c}; }
};

}  // namespace tarvex
