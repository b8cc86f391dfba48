#include "core/versus/team_match.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/rules/flight.hpp"

namespace tarvex::versus {
namespace {

constexpr std::uint64_t kAssistSteps = static_cast<std::uint64_t>(kAssistWindow) * kStepsPerSecond;

constexpr auto kRespawnSteps = static_cast<std::uint32_t>(kRespawnTime) * kStepsPerSecond;

}  // namespace

std::expected<TeamMatch, std::string> TeamMatch::create(MapDef map, const Arsenal& arsenal,
                                                        MovementParams movement,
                                                        std::span<const Entrant> players, Rng rng,
                                                        MatchSettings settings) {
  if (const auto error = map.validate()) return std::unexpected(error->message());
  if (const auto error = arsenal.validate()) return std::unexpected(*error);
  const double steps = std::ceil(static_cast<double>(settings.match_time) * kStepsPerSecond);
  if (!(settings.match_time > 0.0f && settings.match_time <= kLongestMatchTime)) {
    return std::unexpected(
        fmt::format("the match time must be above 0 and at most {} seconds", kLongestMatchTime));
  }
  for (const Team team : {Team::Red, Team::Blue}) {
    const auto n = std::count_if(players.begin(), players.end(),
                                 [&](const Entrant& e) { return e.team == team; });
    if (n < 1 || static_cast<std::size_t>(n) > kMostPerTeam) {
      return std::unexpected(
          fmt::format("team {} needs 1 to {} players", name_of(team), kMostPerTeam));
    }
  }

  TeamMatch m;
  m.map_ = std::move(map);
  m.movement_ = movement;
  m.rng_ = rng;
  m.chain_ = arsenal.build_chain(m.rng_);
  m.solid_ = solid_of(m.map_);
  m.bullet_grid_ = collision::BoxGrid::of(
      m.solid_, [](const collision::Box& b) { return blocks_sight(b.kind); });
  m.steps_left_ = static_cast<std::uint64_t>(steps);
  for (const Entrant& e : players) {
    if (m.find(e.id)) return std::unexpected(fmt::format("player id {} is used twice", e.id));
    m.players_.push_back(m.enlist(e));
  }
  return m;
}

void TeamMatch::control(PlayerId id, const InputState& input) {
  Fighter* f = find(id);
  if (!f || f->pacing != InputPacing::Latest) return;
  f->controls = hold(f->controls, input, map_.size);
  f->pressed = f->pressed || input.fire_pressed;
  f->reload = f->reload || input.reload;
}

void TeamMatch::queue(PlayerId id, const InputState& input, std::uint64_t seq) {
  Fighter* f = find(id);
  if (!f || f->pacing != InputPacing::Queued) return;
  if (f->queued.push({input, seq}) == InputQueue::Pushed::DroppedOldest) ++tally_.drops;
}

void TeamMatch::hand_over(PlayerId id, InputPacing pacing, Numbering numbering) {
  Fighter* f = find(id);
  if (!f) return;
  const Vec2 aim = f->controls.aim_at;
  f->controls = InputState{};
  f->controls.aim_at = aim;
  f->pressed = f->reload = false;
  f->pacing = pacing;
  f->queued = InputQueue{};
  f->step_seq.reset();
  if (numbering == Numbering::Restarts) f->applied_seq.reset();
}

void TeamMatch::rename(PlayerId id, std::string name) {
  if (Fighter* f = find(id)) f->name = std::move(name);
}

void TeamMatch::take_queued(Fighter& f) {
  f.step_seq.reset();
  const auto next = f.queued.next();
  if (!next) {
    // The held controls stay as the last input left them; its presses were that step's only.
    if (f.queued.started()) ++tally_.repeats;
    return;
  }
  f.controls = hold(f.controls, next->input, map_.size);
  f.pressed = next->input.fire_pressed;
  f.reload = next->input.reload;
  f.step_seq = next->seq;
  f.applied_seq = next->seq;
}

void TeamMatch::step() {
  if (result_) return;
  ++steps_done_;

  // This step's controls: the latest held values with the presses gathered since the last
  // step. A press also holds the trigger for the step, as the frame that sees a click does.
  std::vector<InputState> inputs;
  inputs.reserve(players_.size());
  for (Fighter& f : players_) {
    if (f.pacing == InputPacing::Queued) take_queued(f);
    InputState in = f.controls;
    in.fire_pressed = f.pressed;
    in.fire_held = in.fire_held || f.pressed;
    in.reload = f.reload;
    f.pressed = f.reload = false;
    inputs.push_back(in);
  }

  for (std::size_t i = 0; i < players_.size(); ++i) {
    if (players_[i].alive) move(players_[i], inputs[i]);
  }
  for (Fighter& f : players_) {
    if (f.alive) continue;
    if (f.respawn_steps > 0) --f.respawn_steps;
    if (f.respawn_steps == 0) respawn(f);
  }
  fly_bullets();
  for (std::size_t i = 0; i < players_.size() && !result_; ++i) {
    if (players_[i].alive) fire(players_[i], inputs[i]);
  }

  if (steps_left_ > 0) --steps_left_;
  if (steps_left_ == 0 && !result_) {
    decide(red_kills_ == blue_kills_
               ? MatchResult{match_result::Draw{}}
               : MatchResult{match_result::Won{red_kills_ > blue_kills_ ? Team::Red : Team::Blue}});
  }
}

void TeamMatch::move(Fighter& f, const InputState& input) {
  others_.clear();
  for (const Fighter& o : players_) {
    if (o.alive && &o != &f) others_.push_back(o.position);
  }
  const Pose moved = move_step({f.position, f.facing}, input, movement_, others_, solid_);
  f.position = moved.position;
  f.facing = moved.facing;
}

void TeamMatch::fly_bullets() {
  const flight::Walls walls{solid_, bullet_grid_};
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rounds_.size(); ++i) {
    Round r = rounds_[i];
    if (result_) break;  // the match was decided by an earlier bullet of this step
    const auto foe = [&](std::size_t k) -> const Vec2* {
      const Fighter& f = players_[k];
      return f.alive && f.team != r.team ? &f.position : nullptr;
    };
    const flight::Step step = flight::fly(r.bullet, kStepTime, walls, players_.size(), foe);
    switch (step.end) {
      case flight::End::Body:
        if (Fighter* shooter = find(r.owner)) {
          damage(players_[step.body], *shooter, r.bullet.damage, step.at, r.bullet.direction);
        }
        break;
      case flight::End::Wall:
        events_.emplace_back(match_event::Impact{step.at});
        break;
      case flight::End::InAir:
        rounds_[kept++] = r;
        break;
      case flight::End::Spent:
        break;
    }
  }
  rounds_.resize(result_ ? 0 : kept);
}

void TeamMatch::fire(Fighter& f, const InputState& input) {
  const std::uint32_t shots = firing::pull_trigger(f, input, kStepTime);
  for (std::uint32_t i = 0; i < shots && !result_ && f.alive; ++i) {
    const WeaponDef gun = f.gun;  // a kill by this shot may hand over the next weapon
    if (gun.mode == FireMode::Melee) {
      events_.emplace_back(match_event::Swing{f.id, f.position, f.facing, f.step_seq});
      std::vector<PlayerId> struck;
      for (const Fighter& o : players_) {
        if (o.alive && o.team != f.team &&
            bodies::swing_reaches(f.position, f.facing, gun, o.position, solid_)) {
          struck.push_back(o.id);
        }
      }
      for (const PlayerId id : struck) {
        Fighter* victim = find(id);
        if (!victim || result_) continue;
        const Vec2 direction = bodies::unit_or(victim->position - f.position, {1.0f, 0.0f});
        damage(*victim, f, gun.damage, victim->position, direction);
      }
      continue;
    }
    events_.emplace_back(match_event::Shot{f.id, firing::muzzle(f.position, f.facing), f.facing,
                                           gun.category, f.step_seq});
    for (std::uint32_t p = 0; p < gun.pellets; ++p) {
      const Vec2 direction = firing::pellet_direction(f.facing, gun.spread_deg, rng_);
      rounds_.push_back(Round{Bullet{f.position, direction, gun.damage, gun.range}, f.id, f.team});
    }
  }
}

void TeamMatch::damage(Fighter& victim, Fighter& by, float amount, Vec2 at, Vec2 direction) {
  if (!victim.alive) return;
  events_.emplace_back(match_event::Hit{victim.id, by.id, at, amount, direction});
  // Only the last few seconds can earn an assist: older marks go before the newest is added,
  // so a kill, which always comes with a hit, sees only the window.
  std::erase_if(victim.hurt_by,
                [&](const DamageMark& mark) { return steps_done_ - mark.step > kAssistSteps; });
  victim.hurt_by.push_back(DamageMark{by.id, steps_done_});
  victim.health = std::max(victim.health - amount, 0.0f);
  if (victim.health > 0.0f) return;
  knock_out(victim, by);
}

void TeamMatch::knock_out(Fighter& victim, Fighter& killer) {
  victim.alive = false;
  victim.health = 0.0f;
  victim.respawn_steps = kRespawnSteps;
  victim.reload_left.reset();
  ++victim.deaths;
  victim.streak = 0;
  std::vector<DamageMark> marks = std::move(victim.hurt_by);
  victim.hurt_by.clear();

  events_.emplace_back(match_event::Kill{killer.id, victim.id, victim.position});
  ++killer.kills;
  ++(killer.team == Team::Red ? red_kills_ : blue_kills_);
  killer.best_streak = std::max(killer.best_streak, ++killer.streak);

  std::vector<PlayerId> credited;
  for (const DamageMark& mark : marks) {
    if (mark.by == killer.id) continue;  // marks older than the window are gone already
    if (std::find(credited.begin(), credited.end(), mark.by) != credited.end()) continue;
    Fighter* helper = find(mark.by);
    if (!helper || helper->team != killer.team) continue;
    credited.push_back(mark.by);
    ++helper->assists;
  }

  if (killer.slot + 1 >= chain_.size()) {
    decide(match_result::Won{killer.team});
    return;
  }
  ++killer.slot;
  killer.gun = chain_[killer.slot];
  killer.reload_left.reset();
  killer.ammo = killer.gun.magazine;
  killer.cooldown = 0.0f;
  killer.swap_left = firing::kDrawTime;
  events_.emplace_back(match_event::NewWeapon{killer.id, killer.slot, killer.gun.name});
}

void TeamMatch::decide(MatchResult result) {
  if (result_) return;
  result_ = result;
  events_.emplace_back(match_event::Over{result});
}

}  // namespace tarvex::versus
