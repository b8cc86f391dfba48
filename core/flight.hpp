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

#include "core/bodies.hpp"
#include "core/collision.hpp"
#include "core/vec2.hpp"

namespace tarvex::flight {

// The pieces a bullet can run into: every solid box and the grid of those that stop bullets.
struct Walls {
  std::span<const collision::Box> solid;
  const collision::BoxGrid& grid;
};

// The straight line a bullet covers in one step unless something stops it.
struct Leg {
  Vec2 start;
  Vec2 end;
  float length = 0.0f;  // metres, at most the range the bullet had left
};

// The nearest body a leg meets, as the fraction along the leg.
struct Meeting {
  std::size_t body = 0;
  float t = 0.0f;
};

enum class End : std::uint8_t { InAir, Spent, Body, Wall };

struct Step {
  End end = End::InAir;
  Vec2 at;               // where it struck a body or a wall
  std::size_t body = 0;  // the body struck
};

// The leg of `bullet` over dt seconds.
inline Leg leg_of(const Bullet& bullet, float dt) {
  const float length = std::min(dt * kBulletSpeed, bullet.range_left);
  return {bullet.position, bullet.position + bullet.direction * length, length};
}

// Ends a leg: a body met no later than the first wall takes the bullet (a tie goes to the
// body), else the wall does; otherwise the bullet moves to the leg's end and is spent once no
// range is left. Inline, as it runs for every bullet every step.
inline Step finish(Bullet& bullet, const Leg& leg, const Walls& walls, std::optional<Meeting> met) {
  const Vec2 d = leg.end - leg.start;
  const std::optional<float> t_wall =
      bodies::first_wall(walls.solid, walls.grid, leg.start, leg.end);
  if (met && (!t_wall || !(met->t > *t_wall))) {
    return {End::Body, leg.start + d * met->t, met->body};
  }
  if (t_wall) return {End::Wall, leg.start + d * *t_wall, 0};
  bullet.position = leg.end;
  bullet.range_left -= leg.length;
  return {bullet.range_left > 0.0f ? End::InAir : End::Spent, leg.end, 0};
}

// Flies `bullet` one step of dt seconds among `count` bodies, of which `centre(i)` gives the
// centre of body i, or null while that body cannot be hit (down, or on the shooter's team). Only
// a bullet that struck nothing is moved; what it struck is the caller's to act on, and a body may
// change between two calls (a hit can knock it down before the next bullet flies).
template <class Centre>
Step fly(Bullet& bullet, float dt, const Walls& walls, std::size_t count, Centre&& centre) {
  const Leg leg = leg_of(bullet, dt);
  const Vec2 d = leg.end - leg.start;
  std::optional<Meeting> met;
  for (std::size_t i = 0; i < count; ++i) {
    const Vec2* c = centre(i);
    if (!c || bodies::clear_of_step(leg.start, leg.end, *c)) continue;
    const auto t = bodies::bullet_meets(leg.start, d, *c);
    if (t && (!met || *t < met->t)) met = Meeting{i, *t};
  }
  return finish(bullet, leg, walls, met);
}

}  // namespace tarvex::flight
