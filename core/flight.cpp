/*
 * Splits a bullet's step in two: leg_of measures the path, and finish sets a body the caller met
 * against the first wall.
 */
#include "core/flight.hpp"

#include <algorithm>

namespace tarvex::flight {

Leg leg_of(const Bullet& bullet, float dt) {
  const float length = std::min(dt * kBulletSpeed, bullet.range_left);
  return {bullet.position, bullet.position + bullet.direction * length, length};
}

Step finish(Bullet& bullet, const Leg& leg, const Walls& walls, std::optional<Meeting> met) {
  const Vec2 d = leg.end - leg.start;
  const std::optional<float> t_wall = bodies::first_wall(walls.solid, walls.grid, leg.start, leg.end);
  if (met && (!t_wall || !(met->t > *t_wall))) {
    return {End::Body, leg.start + d * met->t, met->body};
  }
  if (t_wall) return {End::Wall, leg.start + d * *t_wall, 0};
  bullet.position = leg.end;
  bullet.range_left -= leg.length;
  // A leg is never longer than the range left, so the last one brings it to exactly zero.
  return {bullet.range_left > 0.0f ? End::InAir : End::Spent, leg.end, 0};
}

}  // namespace tarvex::flight
