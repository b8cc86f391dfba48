// A bullet's flight, one step at a time: on through the air, into a piece that stops it or into
// a body. The practice world (whose bodies are its targets) and the team match (whose bodies are
// the other team's players) fly their bullets through this one step, so a shot lands the same
// way offline and online.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/rules/bodies.hpp"
#include "core/rules/collision.hpp"
#include "core/vec2.hpp"

namespace tarvex::flight {

// The pieces a bullet can run into: every solid box and the grid of those that stop bullets.
struct Walls {
  std::span<const collision::Box> solid;
  const collision::BoxGrid& grid;
};

enum class End : std::uint8_t { InAir, Spent, Body, Wall };

struct Step {
  End end = End::InAir;
  Vec2 at;               // where it struck a body or a wall
  std::size_t body = 0;  // the body struck
};

// Flies `bullet` one step of dt seconds among `count` bodies, of which `centre(i)` gives the
// centre of body i, or null while that body cannot be hit (down, or on the shooter's team). A
// body met no later than the first wall takes the bullet (a tie goes to the body), else the wall
// does; only a bullet that struck nothing is moved, and it is spent once no range is left. What
// it struck is the caller's to act on, and a body may change between two calls (a hit can knock
// it down before the next bullet flies). Inline, as it runs for every bullet every step.
template <class Centre>
Step fly(Bullet& bullet, float dt, const Walls& walls, std::size_t count, Centre&& centre) {
  const float length = std::min(dt * kBulletSpeed, bullet.range_left);
  const Vec2 start = bullet.position;
  const Vec2 end = start + bullet.direction * length;
  const Vec2 d = end - start;
  std::optional<float> t_body;
  std::size_t body = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Vec2* c = centre(i);
    if (!c || bodies::clear_of_step(start, end, *c)) continue;
    const auto t = bodies::bullet_meets(start, d, *c);
    if (t && (!t_body || *t < *t_body)) {
      t_body = *t;
      body = i;
    }
  }
  const std::optional<float> t_wall = bodies::first_wall(walls.solid, walls.grid, start, end);
  if (t_body && (!t_wall || !(*t_body > *t_wall))) return {End::Body, start + d * *t_body, body};
  if (t_wall) return {End::Wall, start + d * *t_wall, 0};
  bullet.position = end;
  bullet.range_left -= length;
  return {bullet.range_left > 0.0f ? End::InAir : End::Spent, end, 0};
}

}  // namespace tarvex::flight
