/*
 * Advances the practice world by one frame and turns what happened into cues for the effects. tick
 * moves the player, targets and bullets, runs the timers, then lets the reload and trigger steps
 * decide how many shots to fire. Those shots append to the world's event list, which is emptied at
 * the start of each tick, and cues translates that list for Effects. Because bullets fly before
 * the trigger is handled, a new bullet is first moved on the next frame.
 */
#include "client/app/practice_tick.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include <fmt/format.h>

namespace tarvex::practice {
namespace {

constexpr float kDegreesToRadians = static_cast<float>(std::numbers::pi / 180.0);

void start_reload(World& w) { w.reload_left = w.gun.reload; }

void recover_targets(World& w, float dt) {
  for (Target& t : w.targets) {
    if (t.standing()) {
      t.since_hit += dt;
      if (t.since_hit >= kHealDelay) {
        // Healing from nothing to full would take kHealTime seconds; the min stops it at full
        // health.
        t.health = std::min(t.full_health, t.health + t.full_health / kHealTime * dt);
      }
    } else {
      t.respawn_in -= dt;
      if (t.respawn_in <= 0.0f) {
        t.health = t.full_health;
        t.since_hit = 0.0f;
      }
    }
  }
}

// Counts down a running reload or starts one on R; true when the gun may fire this frame.
bool reload_ready(World& w, const InputState& input, float dt) {
  if (w.reload_left) {
    *w.reload_left -= dt;
    if (*w.reload_left > 0.0f) return false;
    // The magazine is filled only when the timer runs out, and that same frame may already fire.
    w.ammo = w.gun.magazine;
    w.reload_left.reset();
    return true;
  }
  if (w.gun.mode != FireMode::Melee && input.reload && w.ammo < w.gun.magazine) {
    start_reload(w);
    return false;
  }
  return true;
}

// How many shots or swings this frame holds. A cooldown sunk below zero while the trigger was
// held (during a reload or a draw) is made up here, limited by the magazine.
std::uint32_t count_shots(World& w) {
  const WeaponDef& gun = w.gun;
  const float interval = gun.interval;
  std::uint32_t n = 0;
  if (w.cooldown > 0.0f) {
    // An empty magazine starts its reload at once, without waiting for the cooldown.
    if (gun.mode != FireMode::Melee && w.ammo == 0) start_reload(w);
    return 0;
  }
  switch (gun.mode) {
    case FireMode::Melee:
      do {
        ++n;
        const float before = w.cooldown;
        w.cooldown += interval;
        // An interval too small to move the cooldown would never end the backlog.
        if (!(w.cooldown > before)) break;
      } while (!(w.cooldown > 0.0f));
      break;
    case FireMode::Semi:
      if (w.ammo == 0) {
        start_reload(w);
        break;
      }
      n = 1;
      w.cooldown += interval;
      --w.ammo;
      if (w.ammo == 0) start_reload(w);
      break;
    case FireMode::Auto:
      // With interval 0.1, cooldown -0.25 and ten rounds, the cooldown climbs through -0.15 and
      // -0.05 to 0.05, so three shots leave this frame.
      while (w.cooldown <= 0.0f && w.ammo > 0) {
        --w.ammo;
        w.cooldown += interval;
        ++n;
      }
      if (w.ammo == 0) start_reload(w);
      break;
  }
  return n;
}

void fire_once(World& w, Rng& rng) {
  const WeaponDef gun = w.gun;  // a kill by this shot may hand over the next weapon
  if (gun.mode == FireMode::Melee) {
    w.events.emplace_back(world_event::Swing{w.position, w.facing});
    w.swing(gun);
    return;
  }
  const Vec2 f = w.facing;
  w.events.emplace_back(world_event::Shot{gun.category, w.position + kMuzzleOffset * f, f});
  for (std::uint32_t i = 0; i < gun.pellets; ++i) {
    const auto stray = static_cast<float>(rng.signed_unit());
    const float a = stray * gun.spread_deg * kDegreesToRadians;
    const float ca = std::cos(a);
    const float sa = std::sin(a);
    // Rotates the facing by a: facing (1, 0) turned by 90 degrees gives (0, 1).
    const Vec2 direction{ca * f.x - sa * f.z, sa * f.x + ca * f.z};
    w.bullets.push_back(Bullet{w.position, direction, gun.damage, gun.range});
  }
}

void pull_trigger(World& w, const InputState& input, bool ready, Rng& rng) {
  // A Semi gun needs a fresh press for each shot; the other modes go on while the trigger is held.
  const bool trigger = w.gun.mode == FireMode::Semi ? input.fire_pressed : input.fire_held;
  if (!trigger) {
    // Letting go forgives any backlog.
    w.cooldown = std::max(w.cooldown, 0.0f);
    return;
  }
  // The cooldown is left alone here, so it goes on sinking while a held trigger waits for a reload
  // or a draw.
  if (!ready || w.swap_left > 0.0f) return;
  const std::uint32_t n = count_shots(w);
  for (std::uint32_t i = 0; i < n; ++i) fire_once(w, rng);
}

}  // namespace

std::vector<Cue> cues(const World& world) {
  std::vector<Cue> out;
  out.reserve(world.events.size());
  for (const WorldEvent& e : world.events) {
    if (const auto* shot = std::get_if<world_event::Shot>(&e)) {
      out.emplace_back(cue::Shot{shot->category, true, shot->muzzle, shot->direction});
    } else if (const auto* swing = std::get_if<world_event::Swing>(&e)) {
      out.emplace_back(cue::Swing{true, swing->origin, swing->direction, world.gun.range});
    } else if (const auto* impact = std::get_if<world_event::Impact>(&e)) {
      out.emplace_back(cue::Impact{impact->at});
    } else if (const auto* hit = std::get_if<world_event::Hit>(&e)) {
      out.emplace_back(cue::Hit{true, false, hit->at, static_cast<std::uint32_t>(hit->target),
                                hit->direction, hit->damage});
    } else if (const auto* kill = std::get_if<world_event::Kill>(&e)) {
      out.emplace_back(cue::Kill{true, kill->at});
    } else if (const auto* next = std::get_if<world_event::NewWeapon>(&e)) {
      // slot counts from 0: slot 1 in a chain of ten shows as 2/10.
      out.emplace_back(cue::Notice{fmt::format("Kill!  Next: {}  ({}/{})", next->name,
                                               next->slot + 1, world.chain.size())});
    } else if (std::holds_alternative<world_event::Won>(e)) {
      out.emplace_back(cue::Banner{"PAN KILL!  You win"});
    }
  }
  return out;
}

void tick(World& world, Effects& effects, const InputState& input, float dt, Enter enter,
          Rng& rng) {
  if (world.won && enter == Enter::Pressed) {
    // The old world's map and arsenal are moved into the new one, and the frame then carries on
    // with the fresh world.
    world = World::create(std::move(world.map), std::move(world.arsenal), world.movement, rng);
    effects.reset();
  }
  World& w = world;
  w.events.clear();
  w.move_player(input, dt);
  recover_targets(w, dt);
  w.fly_bullets(dt);

  // Swap time stops at zero, but the cooldown may go below it; that is the backlog count_shots
  // makes up.
  w.swap_left = std::max(w.swap_left - dt, 0.0f);
  w.cooldown -= dt;

  const bool ready = reload_ready(w, input, dt);
  pull_trigger(w, input, ready, rng);

  if (!w.events.empty()) {
    const std::vector<Cue> batch = cues(w);
    effects.react(batch, rng);
  }
  effects.update(dt);
}

}  // namespace tarvex::practice
