// Round bodies on the floor and what meets them: walking among other bodies and pieces, a
// bullet's step into a body or a piece, and a swing's reach. The practice world and the team
// match share these rules.
#pragma once

#include <optional>
#include <span>

#include "core/content/weapons.hpp"
#include "core/rules/collision.hpp"
#include "core/rules/input_state.hpp"
#include "core/vec2.hpp"

namespace tarvex {

// Bodies (players and practice targets) are circles of this radius.
inline constexpr float kBodyRadius = 0.3f;
inline constexpr float kBulletSpeed = 90.0f;

struct Bullet {
  Vec2 position;
  Vec2 direction;
  float damage = 0.0f;
  float range_left = 0.0f;  // metres it may still travel
};

namespace bodies {

// Centre to centre, no two bodies come closer than this.
inline constexpr float kKeepApart = 2.0f * kBodyRadius;

// Unit vector of v, or `fallback` when v has no usable length.
Vec2 unit_or(Vec2 v, Vec2 fallback);

// The walking or sprinting velocity the controls ask for; an axis longer than 1 is scaled down.
Vec2 velocity(const InputState& input, const MovementParams& movement);

// Moves a body by velocity x dt in steps of at most 1/120 s; after every step it is put back
// 0.6 m from each of `others` it came closer to (in order) and pushed out of the solid pieces.
Vec2 walk(Vec2 position, Vec2 velocity, float dt, std::span<const Vec2> others,
          std::span<const collision::Box> solid);

// The facing toward `aim_at`, or `facing` unchanged when the aim is on the body's centre.
Vec2 turn(Vec2 facing, Vec2 position, Vec2 aim_at);

// The fraction along start->start+d at which a bullet meets the body centred at `centre`; a
// bullet starting inside the body meets it at 0.
std::optional<float> bullet_meets(Vec2 start, Vec2 d, Vec2 centre);
// True when the body's circle lies clear of the bounds of the step start->end.
bool clear_of_step(Vec2 start, Vec2 end, Vec2 centre);

// The fraction at which the step start->end first enters a piece that stops bullets, among the
// boxes `grid` indexes.
std::optional<float> first_wall(std::span<const collision::Box> solid,
                                const collision::BoxGrid& grid, Vec2 start, Vec2 end);

// A swing from p facing f with `weapon` reaches the body at c: within its range plus a body
// radius, within 50 degrees of the facing, and hidden by no piece that stops melee.
bool swing_reaches(Vec2 p, Vec2 f, const WeaponDef& weapon, Vec2 c,
                   std::span<const collision::Box> solid);

}  // namespace bodies
}  // namespace tarvex
