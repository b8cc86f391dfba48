#include "core/rules/firing.hpp"

#include <algorithm>
#include <cmath>

namespace tarvex::firing {
namespace {

constexpr float kDegreesToRadians = static_cast<float>(3.14159265358979323846 / 180.0);

void start_reload(Shooter& s) {
  s.reload_left = s.gun.reload;
}

// Counts down a running reload or starts one on R; true when the gun may fire this frame.
bool reload_ready(Shooter& s, const InputState& input, float dt) {
  if (s.reload_left) {
    *s.reload_left -= dt;
    if (*s.reload_left > 0.0f) return false;
    s.ammo = s.gun.magazine;
    s.reload_left.reset();
    return true;
  }
  if (s.gun.mode != FireMode::Melee && input.reload && s.ammo < s.gun.magazine) {
    start_reload(s);
    return false;
  }
  return true;
}

// How many shots or swings this frame holds. A cooldown sunk below zero while the trigger was
// held (during a reload or a draw) is made up here, limited by the magazine.
std::uint32_t count_shots(Shooter& s) {
  const WeaponDef& gun = s.gun;
  const float interval = gun.interval;
  std::uint32_t n = 0;
  if (s.cooldown > 0.0f) {
    if (gun.mode != FireMode::Melee && s.ammo == 0) start_reload(s);
    return 0;
  }
  switch (gun.mode) {
    case FireMode::Melee:
      do {
        ++n;
        const float before = s.cooldown;
        s.cooldown += interval;
        // An interval too small to move the cooldown would never end the backlog.
        if (!(s.cooldown > before)) break;
      } while (!(s.cooldown > 0.0f) && n < kMostSwingsAtOnce);
      // Whatever backlog is left (a frame of minutes, say) is forgiven, not swung later.
      if (!(s.cooldown > 0.0f)) s.cooldown = interval;
      break;
    case FireMode::Semi:
      if (s.ammo == 0) {
        start_reload(s);
        break;
      }
      n = 1;
      s.cooldown += interval;
      --s.ammo;
      if (s.ammo == 0) start_reload(s);
      break;
    case FireMode::Auto:
      while (s.cooldown <= 0.0f && s.ammo > 0) {
        --s.ammo;
        s.cooldown += interval;
        ++n;
      }
      if (s.ammo == 0) start_reload(s);
      break;
  }
  return n;
}

}  // namespace

std::uint32_t pull_trigger(Shooter& s, const InputState& input, float dt) {
  s.swap_left = std::max(s.swap_left - dt, 0.0f);
  s.cooldown -= dt;

  const bool ready = reload_ready(s, input, dt);
  const bool trigger = s.gun.mode == FireMode::Semi ? input.fire_pressed : input.fire_held;
  if (!trigger) {
    // Letting go forgives any backlog.
    s.cooldown = std::max(s.cooldown, 0.0f);
    return 0;
  }
  if (!ready || s.swap_left > 0.0f) return 0;
  return count_shots(s);
}

Vec2 pellet_direction(Vec2 facing, float spread_deg, Rng& rng) {
  const auto stray = static_cast<float>(rng.signed_unit());
  const float a = stray * spread_deg * kDegreesToRadians;
  const float ca = std::cos(a);
  const float sa = std::sin(a);
  return {ca * facing.x - sa * facing.z, sa * facing.x + ca * facing.z};
}

}  // namespace tarvex::firing
