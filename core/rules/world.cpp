#include "core/rules/world.hpp"

#include <algorithm>
#include <cmath>

#include "core/rules/collision.hpp"
#include "core/rules/flight.hpp"

namespace tarvex::world {

World World::create(MapDef map, Arsenal arsenal, MovementParams movement, Rng& rng) {
  World w;
  w.map = std::move(map);
  w.arsenal = std::move(arsenal);
  w.movement = movement;
  const auto shell = w.map.shell();
  w.pieces.reserve(shell.size() + w.map.pieces.size());
  w.pieces.assign(shell.begin(), shell.end());
  w.pieces.insert(w.pieces.end(), w.map.pieces.begin(), w.map.pieces.end());

  w.chain = w.arsenal.build_chain(rng);
  if (!w.chain.empty()) w.gun = w.chain.front();
  w.ammo = w.gun.magazine;
  w.swap_left = kSwapTime;

  // Validation guarantees a Red spawn; an unvalidated map without one starts at the centre.
  const auto red = std::find_if(w.map.spawns.begin(), w.map.spawns.end(),
                                [](const Spawn& s) { return s.team == Team::Red; });
  if (red != w.map.spawns.end()) w.position = red->at;
  w.facing = {0.0f, 1.0f};

  w.targets.reserve(w.map.targets.size());
  for (const Vec2 at : w.map.targets) w.targets.push_back(Target{.position = at});
  return w;
}

void World::move_player(const InputState& input, float dt) {
  std::vector<Vec2> standing;
  standing.reserve(targets.size());
  for (const Target& t : targets) {
    if (t.standing()) standing.push_back(t.position);
  }
  position = bodies::walk(position, bodies::velocity(input, movement), dt, standing, boxes());
  facing = bodies::turn(facing, position, input.aim_at);
}

void World::fly_bullets(float dt) {
  if (bullets.empty()) return;
  const flight::Walls walls{boxes(), bullet_grid_};
  const auto standing = [&](std::size_t k) -> const Vec2* {
    return targets[k].standing() ? &targets[k].position : nullptr;
  };
  std::size_t kept = 0;
  for (std::size_t i = 0; i < bullets.size(); ++i) {
    Bullet b = bullets[i];
    const flight::Step step = flight::fly(b, dt, walls, targets.size(), standing);
    switch (step.end) {
      case flight::End::Body:
        damage(step.body, b.damage, step.at);
        break;
      case flight::End::Wall:
        events.emplace_back(event::Impact{step.at});
        break;
      case flight::End::InAir:
        bullets[kept++] = b;
        break;
      case flight::End::Spent:
        break;
    }
  }
  bullets.resize(kept);
}

void World::swing(const WeaponDef& weapon) {
  const auto solid = boxes();
  std::vector<std::size_t> struck;
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const Target& t = targets[k];
    if (t.standing() && bodies::swing_reaches(position, facing, weapon, t.position, solid)) {
      struck.push_back(k);
    }
  }
  for (const std::size_t k : struck) damage(k, weapon.damage, targets[k].position);
}

std::span<const collision::Box> World::boxes() {
  const bool fresh =
      boxes_.size() == pieces.size() &&
      std::equal(boxes_.begin(), boxes_.end(), pieces.begin(),
                 [](const collision::Box& b, const Piece& p) { return b.made_from(p); });
  if (!fresh) {
    boxes_.clear();
    for (const Piece& piece : pieces) boxes_.push_back(collision::Box::of(piece));
    bullet_grid_ = collision::BoxGrid::of(
        boxes_, [](const collision::Box& b) { return blocks_sight(b.kind); });
  }
  return boxes_;
}

void World::damage(std::size_t target, float amount, Vec2 at) {
  if (target >= targets.size()) return;
  Target& t = targets[target];
  const Vec2 direction = bodies::unit_or(t.position - position, {1.0f, 0.0f});
  events.emplace_back(event::Hit{amount, at, target, direction});
  if (!t.standing()) return;

  t.since_hit = 0.0f;
  t.health = std::max(t.health - amount, 0.0f);
  if (t.health > 0.0f) return;

  t.respawn_in = kRespawnDelay;
  events.emplace_back(event::Kill{t.position});
  if (won) return;  // the chain is finished; further kills only fell targets
  if (slot + 1 >= chain.size()) {
    won = true;
    events.emplace_back(event::Won{});
    return;
  }
  ++slot;
  gun = chain[slot];
  reload_left.reset();
  ammo = gun.magazine;
  cooldown = 0.0f;
  swap_left = kSwapTime;
  events.emplace_back(event::NewWeapon{slot, gun.name});
}

}  // namespace tarvex::world
