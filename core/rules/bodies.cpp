#include "core/rules/bodies.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace tarvex::bodies {
namespace {

constexpr float kStepTime = 1.0f / 120.0f;
// Beyond this a frame is not a frame; the cap only keeps the step count representable.
constexpr float kMostSteps = 1.0e6f;
constexpr float kHitRadiusSquared = 0.09f;
constexpr float kSwingHalfAngle = static_cast<float>(5.0 * std::numbers::pi / 18.0);

}  // namespace

Vec2 unit_or(Vec2 v, Vec2 fallback) {
  const float inverse = 1.0f / length(v);
  if (inverse > 0.0f && std::isfinite(inverse)) return v * inverse;
  return fallback;
}

Vec2 velocity(const InputState& input, const MovementParams& movement) {
  Vec2 axis = input.move_axis;
  const float len2 = axis.x * axis.x + axis.z * axis.z;
  if (len2 > 1.0f) axis = axis / std::sqrt(len2);
  const float speed = input.sprint ? movement.sprint_speed : movement.walk_speed;
  // The second axis points north, which is toward -z on the floor.
  return speed * Vec2{axis.x, -axis.z};
}

Vec2 walk(Vec2 position, Vec2 velocity, float dt, std::span<const Vec2> others,
          std::span<const collision::Box> solid) {
  const float wanted = std::ceil(dt / kStepTime);
  const float steps = wanted >= 1.0f ? std::min(wanted, kMostSteps) : 1.0f;
  const auto n = static_cast<std::uint32_t>(steps);
  const Vec2 step = velocity * dt / static_cast<float>(n);

  for (std::uint32_t i = 0; i < n; ++i) {
    position += step;
    for (const Vec2 other : others) {
      const Vec2 away = position - other;
      const float d = length(away);
      if (!(d < kKeepApart)) continue;
      // Standing exactly on another body gives no direction: step off to the south.
      position = d <= 1e-6f ? other + Vec2{0.0f, kKeepApart} : other + away / d * kKeepApart;
    }
    position = collision::resolve(solid, position, kBodyRadius);
  }
  return position;
}

Vec2 turn(Vec2 facing, Vec2 position, Vec2 aim_at) {
  const Vec2 v = aim_at - position;
  const float v2 = dot(v, v);
  return v2 > 1e-6f ? v / std::sqrt(v2) : facing;
}

std::optional<float> bullet_meets(Vec2 start, Vec2 d, Vec2 centre) {
  const Vec2 sc = start - centre;
  const float c2 = dot(sc, sc);
  if (c2 <= kHitRadiusSquared) return 0.0f;
  const float dd = dot(d, d);
  if (!(dd >= 1e-12f)) return std::nullopt;
  const float b = 2.0f * dot(sc, d);
  const float c = c2 - kHitRadiusSquared;
  const float disc = b * b - 4.0f * dd * c;
  if (disc < 0.0f) return std::nullopt;
  const float t = (-b - std::sqrt(disc)) / (2.0f * dd);
  if (!(t >= 0.0f && t <= 1.0f)) return std::nullopt;
  return t;
}

bool clear_of_step(Vec2 start, Vec2 end, Vec2 c) {
  const float reach = kBodyRadius + collision::kRejectMargin;
  return c.x < std::min(start.x, end.x) - reach || c.x > std::max(start.x, end.x) + reach ||
         c.z < std::min(start.z, end.z) - reach || c.z > std::max(start.z, end.z) + reach;
}

std::optional<float> first_wall(std::span<const collision::Box> solid,
                                const collision::BoxGrid& grid, Vec2 start, Vec2 end) {
  std::optional<float> t_wall;
  const auto test = [&](std::uint32_t k) {
    const collision::Box& box = solid[k];
    if (collision::surely_misses(box, start, end)) return;
    if (const auto t = collision::segment_entry(box, start, end); t && (!t_wall || *t < *t_wall)) {
      t_wall = t;
    }
  };
  const auto near = grid.near(start, end);
  if (near.all) {
    for (const std::uint32_t k : grid.everything()) test(k);
  } else {
    for (const auto cell : near.cells) {
      for (const std::uint32_t k : cell) test(k);
    }
  }
  return t_wall;
}

bool swing_reaches(Vec2 p, Vec2 f, const WeaponDef& weapon, Vec2 c,
                   std::span<const collision::Box> solid) {
  const Vec2 v = c - p;
  if (!(length(v) <= weapon.range + kBodyRadius)) return false;
  const float cosine = dot(f, v) / std::sqrt(dot(f, f) * dot(v, v));
  const float angle = std::acos(std::clamp(cosine, -1.0f, 1.0f));
  if (!(angle <= kSwingHalfAngle)) return false;
  return std::none_of(solid.begin(), solid.end(), [&](const collision::Box& box) {
    return blocks_sight(box.kind) && collision::segment_entry(box, p, c);
  });
}

}  // namespace tarvex::bodies
