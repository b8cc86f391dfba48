// When a shooter fires: the trigger, reload, cooldown and backlog rules and the stray of every
// pellet. The practice driver and the team match run these same rules for every shooter, so a
// gun fires the same way offline and online.
#pragma once

#include <cstdint>
#include <optional>

#include "core/content/weapons.hpp"
#include "core/rng.hpp"
#include "core/rules/input_state.hpp"
#include "core/vec2.hpp"

namespace tarvex::firing {

// A shot leaves the gun this far ahead of the shooter's centre, along the facing.
inline constexpr float kMuzzleOffset = 0.8f;
// Seconds of drawing a newly received weapon, during which it cannot fire.
inline constexpr float kDrawTime = 0.4f;
// A melee weapon has no magazine to bound a backlog of swings, so a step swings at most this
// often (as many rounds as a full automatic magazine holds); the rest of the backlog is dropped.
inline constexpr std::uint32_t kMostSwingsAtOnce = 30;

// What firing needs to know about one shooter; it changes only through the functions below and
// when a kill hands over the next weapon.
struct Shooter {
  WeaponDef gun;                     // a copy of the weapon held
  std::optional<float> reload_left;  // present while reloading
  std::uint32_t ammo = 0;
  float cooldown = 0.0f;   // seconds until the next shot may start; sinks below 0 while held
  float swap_left = 0.0f;  // seconds left of drawing a newly received weapon
};

// One frame or step of dt seconds: runs the draw, cooldown and reload timers, starts a reload on
// R or on an empty magazine, and returns how many shots or swings to make now (each with the
// weapon the shooter holds at that moment, which a kill by an earlier one may have changed).
std::uint32_t pull_trigger(Shooter& shooter, const InputState& input, float dt);

// The muzzle point of a shot from a body at `position` facing `facing`.
constexpr Vec2 muzzle(Vec2 position, Vec2 facing) {
  return position + kMuzzleOffset * facing;
}

// The direction of one pellet: `facing` turned by its own draw within +-spread_deg.
Vec2 pellet_direction(Vec2 facing, float spread_deg, Rng& rng);

}  // namespace tarvex::firing
