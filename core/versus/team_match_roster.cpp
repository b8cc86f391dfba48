// Who is in a team match, where they come back, and how they are reported.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/versus/team_match.hpp"

namespace tarvex::versus {
namespace {

// Spawn areas are searched on a grid this fine for a point where a body fits.
constexpr float kAreaStep = 0.3f;

float seconds(std::uint64_t steps) {
  return static_cast<float>(steps) / static_cast<float>(kStepsPerSecond);
}

}  // namespace

TeamMatch::Fighter* TeamMatch::find(PlayerId id) {
  const auto it =
      std::find_if(players_.begin(), players_.end(), [&](const Fighter& f) { return f.id == id; });
  return it == players_.end() ? nullptr : &*it;
}

const TeamMatch::Fighter* TeamMatch::find(PlayerId id) const {
  const auto it =
      std::find_if(players_.begin(), players_.end(), [&](const Fighter& f) { return f.id == id; });
  return it == players_.end() ? nullptr : &*it;
}

std::size_t TeamMatch::team_size(Team team) const {
  return static_cast<std::size_t>(std::count_if(players_.begin(), players_.end(),
                                                [&](const Fighter& f) { return f.team == team; }));
}

TeamMatch::Fighter TeamMatch::enlist(const Entrant& entrant) const {
  Fighter f;
  f.id = entrant.id;
  f.name = entrant.name;
  f.team = entrant.team;
  f.pacing = entrant.pacing;
  if (!chain_.empty()) f.gun = chain_.front();
  f.ammo = f.gun.magazine;
  f.swap_left = firing::kDrawTime;
  f.position = free_spawn(f.team);
  // Face the other half of the floor.
  f.facing = {0.0f, f.position.z > 0.0f ? -1.0f : 1.0f};
  f.controls.aim_at = f.position + f.facing;
  return f;
}

bool TeamMatch::free_at(Vec2 at) const {
  return std::none_of(players_.begin(), players_.end(), [&](const Fighter& f) {
    return f.alive && length(f.position - at) < bodies::kKeepApart;
  });
}

// The team's spawn points in map order, then points of its spawn areas where a body stands
// clear of every piece; the first one no living player stands on. When every place is taken the
// first spawn point serves, and movement pushes the bodies apart.
Vec2 TeamMatch::free_spawn(Team team) const {
  std::optional<Vec2> fallback;
  for (const Spawn& s : map_.spawns) {
    if (s.team != team) continue;
    if (free_at(s.at)) return s.at;
    if (!fallback) fallback = s.at;
  }
  for (const SpawnArea& area : map_.spawn_areas) {
    if (area.team != team) continue;
    const Vec2 low = area.at - area.size * 0.5f + Vec2{kBodyRadius, kBodyRadius};
    const Vec2 high = area.at + area.size * 0.5f - Vec2{kBodyRadius, kBodyRadius};
    for (float z = low.z; z <= high.z; z += kAreaStep) {
      for (float x = low.x; x <= high.x; x += kAreaStep) {
        const Vec2 at{x, z};
        if (collision::resolve(solid_, at, kBodyRadius) == at && free_at(at)) return at;
      }
    }
  }
  return fallback.value_or(Vec2{});
}

void TeamMatch::respawn(Fighter& f) {
  f.position = free_spawn(f.team);  // while still down, so its own body takes no place
  f.alive = true;
  f.health = kFullHealth;
  f.ammo = f.gun.magazine;
  f.reload_left.reset();
  f.cooldown = 0.0f;
  f.swap_left = 0.0f;
  events_.emplace_back(match_event::Respawn{f.id});
}

std::expected<void, std::string> TeamMatch::add_player(const Entrant& entrant) {
  if (find(entrant.id)) {
    return std::unexpected(fmt::format("player id {} is already in the match", entrant.id));
  }
  if (team_size(entrant.team) >= kMostPerTeam) {
    return std::unexpected(fmt::format("team {} is full", name_of(entrant.team)));
  }
  players_.push_back(enlist(entrant));
  return {};
}

bool TeamMatch::remove_player(PlayerId id) {
  const auto it =
      std::find_if(players_.begin(), players_.end(), [&](const Fighter& f) { return f.id == id; });
  if (it == players_.end()) return false;
  const Team team = it->team;
  players_.erase(it);
  std::erase_if(rounds_, [&](const Round& r) { return r.owner == id; });
  if (team_size(team) == 0) decide(match_result::Won{other(team)});
  return true;
}

float TeamMatch::time_left() const {
  return seconds(steps_left_);
}

PlayerState TeamMatch::state_of(const Fighter& f) const {
  PlayerState p;
  p.id = f.id;
  p.name = f.name;
  p.team = f.team;
  p.position = f.position;
  p.aim = f.facing;
  p.health = f.health / kFullHealth;
  p.alive = f.alive;
  p.respawn_in = f.alive ? 0.0f : seconds(f.respawn_steps);
  p.slot = f.slot;
  p.weapon = f.gun.name;
  p.category = f.gun.category;
  p.mode = f.gun.mode;
  p.ammo = f.ammo;
  p.magazine = f.gun.magazine;
  if (f.reload_left && f.gun.reload > 0.0f) {
    p.reload_progress = std::clamp(1.0f - *f.reload_left / f.gun.reload, 0.0f, 1.0f);
  }
  p.swapping = f.swap_left > 0.0f;
  p.kills = f.kills;
  p.deaths = f.deaths;
  p.assists = f.assists;
  p.best_streak = f.best_streak;
  if (f.slot + 1 < chain_.size()) p.next_weapon = chain_[f.slot + 1].name;
  p.input_seq = f.applied_seq;
  return p;
}

std::optional<PlayerState> TeamMatch::player(PlayerId id) const {
  const Fighter* f = find(id);
  if (!f) return std::nullopt;
  return state_of(*f);
}

void TeamMatch::players(std::vector<PlayerState>& out) const {
  out.clear();
  for (const Fighter& f : players_) out.push_back(state_of(f));
}

Snapshot TeamMatch::snapshot() {
  Snapshot s;
  s.time_left = time_left();
  s.red_kills = red_kills_;
  s.blue_kills = blue_kills_;
  s.players.reserve(players_.size());
  for (const Fighter& f : players_) s.players.push_back(state_of(f));
  s.bullets.reserve(rounds_.size());
  for (const Round& r : rounds_) s.bullets.push_back({r.bullet.position, r.bullet.direction});
  s.events = std::move(events_);
  events_.clear();
  s.result = result_;
  return s;
}

}  // namespace tarvex::versus
