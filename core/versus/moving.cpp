#include "core/versus/moving.hpp"

#include <algorithm>
#include <cmath>

#include "core/rules/bodies.hpp"

namespace tarvex::versus {
namespace {

bool finite(Vec2 v) {
  return std::isfinite(v.x) && std::isfinite(v.z);
}

Vec2 clamp_to(Vec2 v, Vec2 half) {
  return {std::clamp(v.x, -half.x, half.x), std::clamp(v.z, -half.z, half.z)};
}

}  // namespace

InputState hold(const InputState& held, const InputState& input, Vec2 floor_size) {
  InputState c = held;
  if (finite(input.move_axis)) {
    // Brought within the unit square first, so squaring a huge axis cannot overflow; the
    // movement rules then scale anything longer than 1 down to 1.
    const float big = std::max(std::fabs(input.move_axis.x), std::fabs(input.move_axis.z));
    c.move_axis = big > 1.0f ? input.move_axis / big : input.move_axis;
  }
  if (finite(input.aim_at)) {
    c.aim_at = clamp_to(input.aim_at, floor_size * 0.5f + Vec2{kAimMargin, kAimMargin});
  }
  c.sprint = input.sprint;
  c.fire_held = input.fire_held;
  return c;
}

Pose move_step(Pose body, const InputState& controls, const MovementParams& movement,
               std::span<const Vec2> others, std::span<const collision::Box> solid) {
  const Vec2 position =
      bodies::walk(body.position, bodies::velocity(controls, movement), kStepTime, others, solid);
  return {position, bodies::turn(body.facing, position, controls.aim_at)};
}

std::vector<collision::Box> solid_of(const MapDef& map) {
  std::vector<collision::Box> solid;
  solid.reserve(4 + map.pieces.size());
  for (const Piece& piece : map.shell()) solid.push_back(collision::Box::of(piece));
  for (const Piece& piece : map.pieces) solid.push_back(collision::Box::of(piece));
  return solid;
}

}  // namespace tarvex::versus
