#include "core/world.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/collision.hpp"

namespace tarvex {
namespace {

constexpr float kStepTime = 1.0f / 120.0f;
// Beyond this a frame is not a frame; the cap only keeps the step count representable.
constexpr float kMostSteps = 1.0e6f;
constexpr float kKeepApart = 2.0f * kBodyRadius;  // player centre to target centre
constexpr float kHitRadiusSquared = 0.09f;
constexpr float kSwingHalfAngle = static_cast<float>(5.0 * std::numbers::pi / 18.0);

// Unit vector of v, or `fallback` when v has no usable length.
Vec2 unit_or(Vec2 v, Vec2 fallback) {
  const float inverse = 1.0f / length(v);
  if (inverse > 0.0f && std::isfinite(inverse)) return v * inverse;
  return fallback;
}

// The fraction along start->start+d at which the bullet meets a target's circle, if it does.
std::optional<float> meets_target(Vec2 start, Vec2 d, Vec2 centre) {
  const Vec2 sc = start - centre;
  const float c2 = dot(sc, sc);
  if (c2 <= kHitRadiusSquared) return 0.0f;
  const float dd = dot(d, d);
  if (!(dd >= 1e-12f)) return std::nullopt;
  const float b = 2.0f * dot(sc, d);
  const float c = c2 - kHitRadiusSquared;
  const float disc = b * b - 4.0f * dd * c;
  if (disc < 0.0f) return std::nullopt;
  const float t = (-b - std::sqrt(disc)) / (2.0f * dd);
  if (!(t >= 0.0f && t <= 1.0f)) return std::nullopt;
  return t;
}

}  // namespace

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
  Vec2 axis = input.move_axis;
  const float len2 = axis.x * axis.x + axis.z * axis.z;
  if (len2 > 1.0f) axis = axis / std::sqrt(len2);
  const float speed = input.sprint ? movement.sprint_speed : movement.walk_speed;
  // The second axis points north, which is toward -z on the floor.
  const Vec2 velocity = speed * Vec2{axis.x, -axis.z};

  const float wanted = std::ceil(dt / kStepTime);
  const float steps = wanted >= 1.0f ? std::min(wanted, kMostSteps) : 1.0f;
  const auto n = static_cast<std::uint32_t>(steps);
  const Vec2 step = velocity * dt / static_cast<float>(n);
  const auto solid = boxes();

  for (std::uint32_t i = 0; i < n; ++i) {
    position += step;
    for (const Target& t : targets) {
      if (!t.standing()) continue;
      const Vec2 away = position - t.position;
      const float d = length(away);
      if (!(d < kKeepApart)) continue;
      // Standing exactly on a target gives no direction: step off to the south.
      position = d <= 1e-6f ? t.position + Vec2{0.0f, kKeepApart}
                            : t.position + away / d * kKeepApart;
    }
    position = collision::resolve(solid, position, kBodyRadius);
  }

  const Vec2 v = input.aim_at - position;
  const float v2 = dot(v, v);
  if (v2 > 1e-6f) facing = v / std::sqrt(v2);
}

void World::fly_bullets(float dt) {
  if (bullets.empty()) return;
  const auto solid = boxes();

  std::size_t kept = 0;
  for (std::size_t i = 0; i < bullets.size(); ++i) {
    Bullet b = bullets[i];
    const float step = std::min(dt * kBulletSpeed, b.range_left);
    const Vec2 start = b.position;
    const Vec2 end = start + b.direction * step;
    const Vec2 d = end - start;

    std::optional<float> t_wall;
    const auto test = [&](std::uint32_t k) {
      const collision::Box& box = solid[k];
      if (collision::surely_misses(box, start, end)) return;
      if (const auto t = collision::segment_entry(box, start, end); t && (!t_wall || *t < *t_wall)) {
        t_wall = t;
      }
    };
    const auto near = bullet_grid_.near(start, end);
    if (near.all) {
      for (const std::uint32_t k : bullet_grid_.everything()) test(k);
    } else {
      for (const auto cell : near.cells) {
        for (const std::uint32_t k : cell) test(k);
      }
    }

    std::optional<std::size_t> hit;
    float t_hit = 0.0f;
    // Targets whose circle lies clear of the step's bounds cannot be met.
    const float reach = kBodyRadius + collision::kRejectMargin;
    const Vec2 low{std::min(start.x, end.x) - reach, std::min(start.z, end.z) - reach};
    const Vec2 high{std::max(start.x, end.x) + reach, std::max(start.z, end.z) + reach};
    for (std::size_t k = 0; k < targets.size(); ++k) {
      if (!targets[k].standing()) continue;
      const Vec2 c = targets[k].position;
      if (c.x < low.x || c.x > high.x || c.z < low.z || c.z > high.z) continue;
      const auto t = meets_target(start, d, targets[k].position);
      if (t && (!hit || *t < t_hit)) {
        hit = k;
        t_hit = *t;
      }
    }

    if (hit && (!t_wall || !(t_hit > *t_wall))) {
      damage(*hit, b.damage, start + d * t_hit);
      continue;
    }
    if (t_wall) {
      events.emplace_back(world_event::Impact{start + d * *t_wall});
      continue;
    }
    b.position = end;
    b.range_left -= step;
    if (b.range_left > 0.0f) bullets[kept++] = b;
  }
  bullets.resize(kept);
}

void World::swing(const WeaponDef& weapon) {
  const Vec2 p = position;
  const Vec2 f = facing;
  const float reach = weapon.range + kBodyRadius;

  const auto solid = boxes();
  std::vector<std::size_t> struck;
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const Target& t = targets[k];
    if (!t.standing()) continue;
    const Vec2 v = t.position - p;
    if (!(length(v) <= reach)) continue;
    const float cosine = dot(f, v) / std::sqrt(dot(f, f) * dot(v, v));
    const float angle = std::acos(std::clamp(cosine, -1.0f, 1.0f));
    if (!(angle <= kSwingHalfAngle)) continue;
    const bool hidden = std::any_of(solid.begin(), solid.end(), [&](const collision::Box& box) {
      return blocks_sight(box.kind) && collision::segment_entry(box, p, t.position);
    });
    if (!hidden) struck.push_back(k);
  }
  for (const std::size_t k : struck) damage(k, weapon.damage, targets[k].position);
}

std::span<const collision::Box> World::boxes() {
  const bool fresh = boxes_.size() == pieces.size() &&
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
  const Vec2 direction = unit_or(t.position - position, {1.0f, 0.0f});
  events.emplace_back(world_event::Hit{amount, at, target, direction});
  if (!t.standing()) return;

  t.since_hit = 0.0f;
  t.health = std::max(t.health - amount, 0.0f);
  if (t.health > 0.0f) return;

  t.respawn_in = kRespawnDelay;
  events.emplace_back(world_event::Kill{t.position});
  if (won) return;  // the chain is finished; further kills only fell targets
  if (slot + 1 >= chain.size()) {
    won = true;
    events.emplace_back(world_event::Won{});
    return;
  }
  ++slot;
  gun = chain[slot];
  reload_left.reset();
  ammo = gun.magazine;
  cooldown = 0.0f;
  swap_left = kSwapTime;
  events.emplace_back(world_event::NewWeapon{slot, gun.name});
}

}  // namespace tarvex
