/*
 * Turns match cues into fading visual state and ages that state frame by frame. react adds list
 * entries at age zero and raises single values such as shake and the markers, while update moves,
 * decays and drops them. An entry lives as long as its age is below the life constant for its
 * kind. Cues are applied in order, and that order matters, since a kill builds on the hit before
 * it.
 */
#include "client/match/effects.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tarvex {
namespace {

constexpr float kFlashLife = 0.06f;
constexpr float kParticleLife = 0.3f;
constexpr float kSwingLife = 0.22f;
constexpr float kShoveLife = 0.14f;
constexpr float kNumberLife = 0.7f;
constexpr float kIndicatorLife = 0.5f;
constexpr float kNumberMergeAge = 0.08f;  // hits closer together than this add up
constexpr float kNoticeTime = 1.6f;

struct Recoil {
  float gun_kick;
  float shake;
};

Recoil recoil_of(Category category) {
  switch (category) {
    case Category::Dmr:
      return {0.12f, 0.08f};
    case Category::Sniper:
      return {0.25f, 0.25f};
    case Category::Shotgun:
      return {0.2f, 0.18f};
    default:
      return {0.07f, 0.03f};
  }
}

// Each particle takes two draws, first the angle, then the speed, so count changes what later
// users of the generator get. The speed is at least half of speed_factor: a draw of 0.5 gives
// 0.75, which at factor 4 is a speed of 3.
void burst(std::vector<Particle>& out, Rng& rng, int count, float speed_factor, Vec2 at, bool red) {
  for (int i = 0; i < count; ++i) {
    const auto angle = static_cast<float>(rng.signed_unit() * std::numbers::pi);
    const auto speed = static_cast<float>(std::fabs(rng.signed_unit()) * 0.5 + 0.5) * speed_factor;
    out.push_back({at, Vec2{std::cos(angle), std::sin(angle)} * speed, 0.0f, red});
  }
}

// The factor a decaying value keeps over dt at `rate`; a rate times dt that is not a number
// counts as everything gone.
float keep_factor(float rate, float dt) {
  // The cap keeps a long frame from turning the value negative. At rate 25 a dt of 0.016 keeps
  // 0.6, while 0.1 would give 2.5, is capped at 1 and keeps nothing. fmin returns the other
  // operand when one is not a number, which gives the same zero.
  return 1.0f - std::fmin(rate * dt, 1.0f);
}

template <typename T>
void age_and_expire(std::vector<T>& items, float dt, float life) {
  for (T& item : items) item.age += dt;
  // Written as a negated "less than" so that an age that is not a number is removed as well
  // instead of staying for good.
  std::erase_if(items, [life](const T& item) { return !(item.age < life); });
}

}  // namespace

void Effects::react(std::span<const Cue> cues, Rng& rng) {
  for (const Cue& c : cues) {
    if (const auto* shot = std::get_if<cue::Shot>(&c)) {
      flashes.push_back({shot->muzzle, shot->direction, 0.0f});
      if (shot->mine) {
        const Recoil r = recoil_of(shot->category);
        // Takes the larger value rather than the sum, so rapid fire cannot pile up and a light gun
        // does not cut short a heavier kick still fading.
        gun_kick = std::fmax(gun_kick, r.gun_kick);
        shake = std::fmax(shake, r.shake);
      }
    } else if (const auto* swing = std::get_if<cue::Swing>(&c)) {
      swings.push_back({swing->origin, swing->direction, swing->reach, 0.0f, swing->mine});
    } else if (const auto* impact = std::get_if<cue::Impact>(&c)) {
      burst(particles, rng, 5, 4.0f, impact->at, false);
    } else if (const auto* hit = std::get_if<cue::Hit>(&c)) {
      burst(particles, rng, 6, 3.0f, hit->at, true);
      // Dropping the victim's older shove first keeps the list to one per body and restarts its
      // age.
      std::erase_if(shoves, [&](const Shove& s) { return s.id == hit->victim; });
      shoves.push_back({hit->direction, hit->victim, 0.0f});
      if (hit->by_me) {
        hit_marker = 0.15f;
        camera_kick = hit->direction * 0.06f;
        // A merged hit does not refresh the number's age, so the window runs from the first hit.
        // Hits at 0, 0.05 and 0.10 seconds give one number for the first two and a new one for the
        // third.
        const auto fresh = std::find_if(
            damage_numbers.begin(), damage_numbers.end(),
            [&](const DamageNumber& n) { return n.id == hit->victim && n.age < kNumberMergeAge; });
        if (fresh != damage_numbers.end()) {
          fresh->amount += hit->damage;
        } else {
          damage_numbers.push_back({hit->at, hit->victim, hit->damage, 0.0f, false});
        }
      }
      // The hit direction is the way the shot travelled, so it is negated to point back at its
      // source.
      if (hit->on_me) indicator = Indicator{-hit->direction, 0.0f};
    } else if (const auto* kill = std::get_if<cue::Kill>(&c)) {
      burst(particles, rng, 16, 5.0f, kill->at, true);
      shake = std::fmax(shake, 0.12f);
      if (kill->by_me) {
        kill_marker = 0.35f;
        // Doubles the kick left by the hit, 0.06 to 0.12, so the Hit cue has to come before its
        // Kill; without one there is nothing to double.
        camera_kick = camera_kick * 2.0f;
        if (!damage_numbers.empty()) damage_numbers.back().kill = true;
      }
    } else if (const auto* notice = std::get_if<cue::Notice>(&c)) {
      banner = notice->text;
      banner_time = kNoticeTime;
    } else if (const auto* big = std::get_if<cue::Banner>(&c)) {
      banner = big->text;
      // Infinity less a frame's dt is still infinity, so the countdown in update does not end it.
      // A later Notice does replace it, with a finite time.
      banner_time = std::numeric_limits<float>::infinity();
    }
  }
}

void Effects::update(float dt) {
  age_and_expire(flashes, dt, kFlashLife);

  const float drag = keep_factor(6.0f, dt);
  for (Particle& p : particles) {
    p.age += dt;
    // Moves by the velocity from before this frame's drag.
    p.position += p.velocity * dt;
    p.velocity = p.velocity * drag;
  }
  std::erase_if(particles, [](const Particle& p) { return !(p.age < kParticleLife); });

  age_and_expire(swings, dt, kSwingLife);
  age_and_expire(shoves, dt, kShoveLife);
  age_and_expire(damage_numbers, dt, kNumberLife);

  if (indicator) {
    indicator->age += dt;
    if (!(indicator->age < kIndicatorLife)) indicator.reset();
  }

  hit_marker = std::fmax(hit_marker - dt, 0.0f);
  kill_marker = std::fmax(kill_marker - dt, 0.0f);
  camera_kick = camera_kick * keep_factor(25.0f, dt);
  gun_kick *= keep_factor(18.0f, dt);
  shake *= keep_factor(10.0f, dt);

  if (banner) {
    banner_time -= dt;
    if (banner_time <= 0.0f) banner.reset();
  }
}

void Effects::reset() {
  flashes.clear();
  particles.clear();
  swings.clear();
  shoves.clear();
  damage_numbers.clear();
  banner.reset();
  // Also clears the infinite time a Banner leaves behind.
  banner_time = 0.0f;
  indicator.reset();
  camera_kick = {};
  hit_marker = 0.0f;
  kill_marker = 0.0f;
  gun_kick = 0.0f;
  shake = 0.0f;
}

}  // namespace tarvex
