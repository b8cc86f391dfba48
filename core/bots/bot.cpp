#include "core/bots/bot.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/rules/bodies.hpp"

namespace tarvex::bot {
namespace {

// What a skill changes: how fast a bot reacts and how well it aims.
struct Tuning {
  float reaction;         // seconds from first sight to the first aimed shot
  float error_deg;        // aim error, as an angle seen from the bot
  float error_per_speed;  // further aim error in metres per m/s of the target's speed
  float lead;             // share of the target's travel during the bullet's flight allowed for
  float press_gap;        // a finger's quickest repeat on a semi-automatic trigger
  float burst;            // seconds of a typical burst
};

constexpr std::array<Tuning, 3> kTunings{{
    {0.45f, 3.4f, 0.16f, 0.4f, 0.24f, 0.30f},   // Easy
    {0.30f, 2.0f, 0.09f, 0.75f, 0.17f, 0.45f},  // Normal
    {0.19f, 1.0f, 0.045f, 1.0f, 0.12f, 0.60f},  // Hard
}};

// A glimpse this short of losing sight keeps the reaction already made.
constexpr float kGlimpse = 0.25f;
constexpr float kForgetAfter = 12.0f;   // seconds a sighting stays worth walking to
constexpr float kReloadCalm = 1.5f;     // no enemy seen this long: time to reload
constexpr float kArrived = 1.5f;        // metres from a goal that count as there
constexpr float kProgressCheck = 1.0f;  // seconds between checks that the bot gets anywhere
constexpr float kLeastProgress = 0.35f;
constexpr float kDetourTime = 0.6f;
constexpr float kRoamTime = 15.0f;  // the longest walk toward one waypoint

const Tuning& tuning(Skill skill) {
  return kTunings[static_cast<std::size_t>(skill)];
}

Vec2 perpendicular(Vec2 v) {
  return {-v.z, v.x};
}

// Roughly normal, spread about 0.8, from two draws.
float wobble(Rng& rng) {
  return static_cast<float>(rng.signed_unit() + rng.signed_unit()) * 0.7f;
}

float useful_range(const WeaponDef& gun) {
  if (gun.mode == FireMode::Melee) return gun.range + kBodyRadius;
  return gun.range * (gun.category == Category::Shotgun ? 0.6f : 0.8f);
}

}  // namespace

std::string_view name_of(Skill skill) {
  switch (skill) {
    case Skill::Easy:
      return "easy";
    case Skill::Normal:
      return "normal";
    case Skill::Hard:
      return "hard";
  }
  return "normal";
}

std::optional<Skill> skill_named(std::string_view name) {
  for (const Skill skill : {Skill::Easy, Skill::Normal, Skill::Hard}) {
    if (name == name_of(skill)) return skill;
  }
  return std::nullopt;
}

Brain::Brain(std::shared_ptr<const nav::Nav> nav, Skill skill, std::uint64_t seed)
    : nav_(std::move(nav)), skill_(skill), rng_(seed) {}

void Brain::forget_all() {
  memory_.clear();
  target_.reset();
  roam_goal_.reset();
  last_aim_.reset();
  burst_until_ = pause_until_ = 0.0f;
}

InputState Brain::think(const Situation& s) {
  now_ += std::isfinite(s.dt) ? std::clamp(s.dt, 0.0f, 0.5f) : 0.0f;
  const PlayerState& me = s.me;
  InputState in;
  in.aim_at = last_aim_.value_or(me.position + me.aim);
  if (!me.alive) {
    if (was_alive_) forget_all();
    was_alive_ = false;
    return in;
  }
  if (!was_alive_) {
    progress_from_ = me.position;
    progress_at_ = now_;
    was_alive_ = true;
  }

  look(s);
  if (const Memory* target = pick_target(s)) {
    engage(s, *target, in);
  } else {
    roam(s, in);
  }

  const bool calm = std::ranges::none_of(
      memory_, [&](const Memory& m) { return now_ - m.seen_at < kReloadCalm; });
  if (s.gun.mode != FireMode::Melee && !me.reload_progress && me.ammo < s.gun.magazine &&
      (me.ammo == 0 || (calm && !in.fire_held))) {
    in.reload = true;
  }
  last_aim_ = in.aim_at;
  return in;
}

void Brain::look(const Situation& s) {
  for (const PlayerState& p : s.everyone) {
    if (p.id == s.me.id || p.team == s.me.team) continue;
    auto it = std::ranges::find(memory_, p.id, &Memory::id);
    if (!p.alive) {
      if (it != memory_.end()) memory_.erase(it);
      continue;
    }
    const bool visible = nav_->sees(s.me.position, p.position);
    if (it == memory_.end()) {
      if (!visible) continue;
      Memory fresh;
      fresh.id = p.id;
      memory_.push_back(fresh);
      it = std::prev(memory_.end());
    }
    Memory& m = *it;
    if (!visible) {
      m.in_sight = false;
      continue;
    }
    const float since = now_ - m.seen_at;
    if (m.in_sight && since > 0.0f) {
      m.velocity = (m.velocity + (p.position - m.position) / since) * 0.5f;
    } else {
      m.velocity = {};
      if (since > kGlimpse) m.spotted_at = now_;
    }
    m.position = p.position;
    m.seen_at = now_;
    m.in_sight = true;
  }
  std::erase_if(memory_, [&](const Memory& m) { return now_ - m.seen_at > kForgetAfter; });
}

const Brain::Memory* Brain::pick_target(const Situation& s) {
  const Memory* best = nullptr;
  float best_d = 0.0f;
  for (const Memory& m : memory_) {
    if (now_ - m.seen_at > kFireMemory) continue;
    if (target_ && m.id == *target_) return &m;  // a human sticks to the enemy it fights
    const float d = length(m.position - s.me.position);
    if (m.in_sight && (!best || d < best_d)) {
      best = &m;
      best_d = d;
    }
  }
  target_ = best ? std::optional(best->id) : std::nullopt;
  return best;
}

void Brain::engage(const Situation& s, const Memory& target, InputState& in) {
  const PlayerState& me = s.me;
  const Tuning& t = tuning(skill_);
  const Vec2 to = target.position - me.position;
  const float distance = length(to);
  const bool reacted = now_ - target.spotted_at >= t.reaction;
  if (reacted) in.aim_at = aim_point(s, target, distance);

  if (s.gun.mode == FireMode::Melee || !target.in_sight) {
    // Close in, or go to where it vanished.
    in.sprint = s.gun.mode == FireMode::Melee;
    keep_moving(s, nav_->way(me.position, target.position), in);
  } else {
    const float useful = useful_range(s.gun);
    const Vec2 ahead = bodies::unit_or(to, me.aim);
    float approach = 0.0f;
    if (distance > useful * 0.85f) approach = 1.0f;
    if (distance < useful * 0.35f && s.gun.category != Category::Shotgun) approach = -0.6f;
    if (now_ >= next_strafe_at_) {
      strafe_sign_ = rng_.unit() < 0.5 ? -1.0f : 1.0f;
      next_strafe_at_ = now_ + rng_.uniform(0.5f, 1.3f);
    }
    const Vec2 side = perpendicular(ahead) * (strafe_sign_ * 0.8f);
    const Vec2 direction =
        approach > 0.0f ? nav_->way(me.position, target.position) : ahead * approach;
    keep_moving(s, bodies::unit_or(direction + side, side), in);
  }
  if (reacted) trigger(s, target, distance, in);
}

void Brain::trigger(const Situation& s, const Memory& target, float distance, InputState& in) {
  const PlayerState& me = s.me;
  const WeaponDef& gun = s.gun;
  const Tuning& t = tuning(skill_);
  if (now_ - target.seen_at > kFireMemory || me.reload_progress || me.swapping) return;
  if (distance > useful_range(gun)) return;
  switch (gun.mode) {
    case FireMode::Melee:
      in.fire_held = target.in_sight;
      return;
    case FireMode::Semi:
      if (me.ammo == 0) return;
      if (now_ - last_press_ >= std::max(gun.interval + 0.02f, t.press_gap)) {
        in.fire_held = in.fire_pressed = true;
        // The next press comes after a human's uneven pause.
        last_press_ = now_ + rng_.uniform(0.0f, t.press_gap * 0.5f);
      }
      return;
    case FireMode::Auto:
      if (me.ammo == 0) return;
      if (now_ >= pause_until_) {
        const float shorter = distance > 15.0f ? 0.6f : 1.0f;
        burst_until_ = now_ + t.burst * shorter * rng_.uniform(0.6f, 1.4f);
        pause_until_ = burst_until_ + rng_.uniform(0.12f, 0.3f) * (1.0f + distance / 20.0f);
      }
      in.fire_held = now_ < burst_until_;
      return;
  }
}

Vec2 Brain::aim_point(const Situation& s, const Memory& target, float distance) {
  const Tuning& t = tuning(skill_);
  const float flight = distance / kBulletSpeed;
  const Vec2 predicted =
      target.position + target.velocity * ((now_ - target.seen_at) + flight * t.lead);
  if (now_ >= next_error_at_) {
    const float sigma =
        distance * std::tan(radians(t.error_deg)) + t.error_per_speed * length(target.velocity);
    aim_error_ = Vec2{wobble(rng_), wobble(rng_)} * sigma;
    next_error_at_ = now_ + rng_.uniform(0.12f, 0.25f);
  }
  const Vec2 aim = predicted + aim_error_;
  // An aim point on the bot's own centre gives no direction; keep the last one then.
  return length(aim - s.me.position) > 0.05f ? aim : s.me.position + s.me.aim;
}

void Brain::roam(const Situation& s, InputState& in) {
  const PlayerState& me = s.me;
  // Where an enemy was last seen, the most recent first; a place found empty is forgotten.
  const Memory* sighting = nullptr;
  for (const Memory& m : memory_) {
    if (!sighting || m.seen_at > sighting->seen_at) sighting = &m;
  }
  if (sighting && length(sighting->position - me.position) < kArrived) {
    const PlayerId gone = sighting->id;
    sighting = nullptr;
    std::erase_if(memory_, [gone](const Memory& m) { return m.id == gone; });
  }
  Vec2 goal;
  if (sighting) {
    goal = sighting->position;
  } else {
    if (!roam_goal_ || now_ > roam_until_ || length(*roam_goal_ - me.position) < kArrived) {
      // The farther of two random waypoints spreads the search over the map.
      const std::size_t n = nav_->waypoint_count();
      const Vec2 a = n > 0 ? nav_->waypoint(rng_.index(n)) : Vec2{};
      const Vec2 b = n > 0 ? nav_->waypoint(rng_.index(n)) : Vec2{};
      roam_goal_ = length(a - me.position) > length(b - me.position) ? a : b;
      roam_until_ = now_ + kRoamTime;
    }
    goal = *roam_goal_;
  }
  const Vec2 direction = nav_->way(me.position, goal);
  in.sprint = true;
  keep_moving(s, direction, in);
  // Looks where it goes, or where the enemy it hunts was seen.
  if (sighting && now_ - sighting->seen_at < 3.0f) {
    in.aim_at = sighting->position;
  } else if (length(direction) > 0.0f) {
    in.aim_at = me.position + direction * 4.0f;
  }
}

void Brain::keep_moving(const Situation& s, Vec2 direction, InputState& in) {
  const Vec2 at = s.me.position;
  if (now_ - progress_at_ >= kProgressCheck) {
    if (length(at - progress_from_) < kLeastProgress) {
      // Pinned against something (a wall, a teammate): step aside in a random direction.
      const float a = rng_.uniform(0.0f, 6.2831853f);
      detour_ = {std::cos(a), std::sin(a)};
      detour_until_ = now_ + kDetourTime;
      roam_goal_.reset();
    }
    progress_from_ = at;
    progress_at_ = now_;
  }
  if (now_ < detour_until_) direction = detour_;
  in.move_axis = {direction.x, -direction.z};  // the second axis points north
}

}  // namespace tarvex::bot
