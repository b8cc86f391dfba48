#include "client/match/practice_tick.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "core/rules/firing.hpp"

namespace tarvex::practice {
namespace {

void recover_targets(world::World& w, float dt, std::vector<heard::Sound>& sounds) {
  for (world::Target& t : w.targets) {
    if (t.standing()) {
      t.since_hit += dt;
      if (t.since_hit >= kHealDelay) {
        t.health = std::min(t.full_health, t.health + t.full_health / kHealTime * dt);
      }
    } else {
      t.respawn_in -= dt;
      if (t.respawn_in <= 0.0f) {
        sounds.push_back({GameSound::Respawn, t.position});
        t.health = t.full_health;
        t.since_hit = 0.0f;
      }
    }
  }
}

void fire_once(world::World& w, Rng& rng) {
  const WeaponDef gun = w.gun;  // a kill by this shot may hand over the next weapon
  if (gun.mode == FireMode::Melee) {
    w.events.emplace_back(world::event::Swing{w.position, w.facing});
    w.swing(gun);
    return;
  }
  const Vec2 f = w.facing;
  w.events.emplace_back(world::event::Shot{gun.category, firing::muzzle(w.position, f), f});
  for (std::uint32_t i = 0; i < gun.pellets; ++i) {
    const Vec2 direction = firing::pellet_direction(f, gun.spread_deg, rng);
    // The bullet carries its own damage and range, so a later change of weapon leaves it as fired.
    w.bullets.push_back(Bullet{w.position, direction, gun.damage, gun.range});
  }
}

heard::Gun gun_of(const world::World& w) {
  return {w.ammo, w.gun.mode, w.reload_left.has_value(), w.slot, true};
}

}  // namespace

std::vector<Cue> cues(const world::World& world) {
  std::vector<Cue> out;
  out.reserve(world.events.size());
  for (const world::Event& e : world.events) {
    if (const auto* shot = std::get_if<world::event::Shot>(&e)) {
      out.emplace_back(cue::Shot{shot->category, true, shot->muzzle, shot->direction});
    } else if (const auto* swing = std::get_if<world::event::Swing>(&e)) {
      out.emplace_back(cue::Swing{true, swing->origin, swing->direction, world.gun.range});
    } else if (const auto* impact = std::get_if<world::event::Impact>(&e)) {
      out.emplace_back(cue::Impact{impact->at});
    } else if (const auto* hit = std::get_if<world::event::Hit>(&e)) {
      out.emplace_back(cue::Hit{true, false, hit->at, static_cast<std::uint32_t>(hit->target),
                                hit->direction, hit->damage});
    } else if (const auto* kill = std::get_if<world::event::Kill>(&e)) {
      out.emplace_back(cue::Kill{true, kill->at});
    } else if (const auto* next = std::get_if<world::event::NewWeapon>(&e)) {
      // Slots count from zero: slot 2 in a chain of 10 reads (3/10).
      out.emplace_back(cue::Notice{
          fmt::format("Kill!  Next: {}  ({}/{})", next->name, next->slot + 1, world.chain.size())});
    } else if (std::holds_alternative<world::event::Won>(e)) {
      out.emplace_back(cue::Banner{"PAN KILL!  You win"});
    }
  }
  return out;
}

void event_sounds(const world::World& world, std::vector<heard::Sound>& out) {
  for (const world::Event& e : world.events) {
    if (std::holds_alternative<world::event::NewWeapon>(e)) {
      out.push_back({GameSound::NewWeapon, std::nullopt});
    } else if (std::holds_alternative<world::event::Won>(e)) {
      out.push_back({GameSound::PanWin, std::nullopt});
    }
  }
}

void tick(world::World& world, Effects& effects, const InputState& input, float dt, Enter enter,
          Rng& rng, heard::Stride& stride, std::vector<heard::Sound>& sounds) {
  if (world.won && enter == Enter::Pressed) {
    world =
        world::World::create(std::move(world.map), std::move(world.arsenal), world.movement, rng);
    effects.reset();
  }
  world::World& w = world;
  w.events.clear();
  const Vec2 was_at = w.position;
  w.move_player(input, dt);
  if (auto footstep = heard::step(stride, was_at, w.position, dt)) {
    footstep->level *= heard::kOwnStepLevel;
    sounds.push_back(*footstep);
  }
  recover_targets(w, dt, sounds);
  w.fly_bullets(dt);

  const heard::Gun before = gun_of(w);
  heard::trigger(before, input, sounds);
  const std::uint32_t shots = firing::pull_trigger(w, input, dt);
  for (std::uint32_t i = 0; i < shots; ++i) fire_once(w, rng);
  heard::reload(before, gun_of(w), sounds);

  if (!w.events.empty()) {
    const std::vector<Cue> batch = cues(w);
    effects.react(batch, rng);
    heard::of(batch, sounds);
    event_sounds(w, sounds);
  }
  effects.update(dt);
}

}  // namespace tarvex::practice
