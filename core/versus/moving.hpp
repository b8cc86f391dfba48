// How one player's body moves through one step of a team match: the held controls an input
// leaves behind, the step itself, and the solid boxes it moves among. The match moves every
// player with these, and a client predicting its own player runs the very same code, so the two
// agree to the last bit when they are given the same inputs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/content/map.hpp"
#include "core/content/weapons.hpp"
#include "core/rules/collision.hpp"
#include "core/rules/input_state.hpp"
#include "core/vec2.hpp"

namespace tarvex::versus {

inline constexpr std::uint32_t kStepsPerSecond = 60;
inline constexpr float kStepTime = 1.0f / static_cast<float>(kStepsPerSecond);
// Aim points farther than this beyond the floor's edge are pulled back to it: an aim point
// only gives a direction, and a huge one would turn the facing into a zero vector.
inline constexpr float kAimMargin = 20.0f;

struct Pose {
  Vec2 position;
  Vec2 facing{0.0f, 1.0f};
  friend bool operator==(const Pose&, const Pose&) = default;
};

// The held controls once `input` arrives on a floor of `floor_size`: the move axis brought
// within the unit square, the aim within the floor plus kAimMargin, and a non-finite pair
// leaving the last good one of `held` in place. Presses are not held: `held`'s are kept.
InputState hold(const InputState& held, const InputState& input, Vec2 floor_size);

// One fixed step of kStepTime with held controls `controls`, among the other bodies and the
// solid boxes.
Pose move_step(Pose body, const InputState& controls, const MovementParams& movement,
               std::span<const Vec2> others, std::span<const collision::Box> solid);

// What bodies move among on a map: the shell's four walls, then the map's pieces, in that
// order (the order settles which piece pushes a body first).
std::vector<collision::Box> solid_of(const MapDef& map);

}  // namespace tarvex::versus
