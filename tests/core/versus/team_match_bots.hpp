// Scripted players for team matches: they find their way around any map on a coarse grid and
// play through the controls alone, as a client would.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

#include "core/content/builtin.hpp"
#include "core/rules/collision.hpp"
#include "core/rules/sight.hpp"
#include "core/versus/team_match.hpp"

namespace tarvex::versus::bots {

constexpr PlayerId kRed = 1, kBlue = 2;

inline std::vector<Entrant> one_v_one() {
  return {{kRed, "ann", Team::Red}, {kBlue, "bob", Team::Blue}};
}

inline MapDef hangar() {
  return builtin::map("hangar").value();
}
inline Arsenal arsenal() {
  return builtin::weapons().value();
}
inline MovementParams movement() {
  return builtin::movement().value();
}

inline std::vector<Piece> pieces_of(const MapDef& map) {
  const auto shell = map.shell();
  std::vector<Piece> pieces(shell.begin(), shell.end());
  pieces.insert(pieces.end(), map.pieces.begin(), map.pieces.end());
  return pieces;
}

inline TeamMatch match(std::vector<Entrant> players, std::uint64_t seed = 1,
                       MatchSettings settings = {}) {
  return TeamMatch::create(hangar(), arsenal(), movement(), players, Rng(seed), settings).value();
}

// Distances to a goal over a half-metre grid of the places where a body fits with room to spare.
class Navigator {
 public:
  explicit Navigator(const MapDef& map) : pieces_(pieces_of(map)), half_(map.size * 0.5f) {
    cols_ = static_cast<int>(map.size.x / kCell);
    rows_ = static_cast<int>(map.size.z / kCell);
    open_.resize(static_cast<std::size_t>(cols_ * rows_));
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < cols_; ++c) {
        const Vec2 at = centre(c, r);
        open_[index(c, r)] = collision::resolve(pieces_, at, 0.45f) == at;
      }
    }
  }

  // Which way to walk from `from` toward `goal`, as a unit floor direction.
  Vec2 toward(Vec2 from, Vec2 goal) {
    if (sight_clear(from, goal)) return unit(goal - from);
    const auto [gc, gr] = cell_of(goal);
    if (gc != goal_c_ || gr != goal_r_) flood(gc, gr);
    const auto [c, r] = cell_of(from);
    int best = std::numeric_limits<int>::max();
    Vec2 next = goal;
    for (int dr = -1; dr <= 1; ++dr) {
      for (int dc = -1; dc <= 1; ++dc) {
        const int nc = c + dc, nr = r + dr;
        if (nc < 0 || nr < 0 || nc >= cols_ || nr >= rows_ || !open_[index(nc, nr)]) continue;
        const int d = dist_[index(nc, nr)];
        if (d >= 0 && d < best) {
          best = d;
          next = centre(nc, nr);
        }
      }
    }
    return unit(next - from);
  }

  bool sees(Vec2 from, Vec2 to) const { return sight::can_see(pieces_, from, to); }
  const std::vector<Piece>& pieces() const { return pieces_; }

 private:
  static constexpr float kCell = 0.5f;
  static Vec2 unit(Vec2 v) {
    const float l = length(v);
    return l > 1e-6f ? v / l : Vec2{};
  }
  // A straight walk is safe when a body's width of sight lines is clear on both sides.
  bool sight_clear(Vec2 from, Vec2 to) const {
    const Vec2 d = unit(to - from);
    const Vec2 side{-d.z * 0.4f, d.x * 0.4f};
    for (const Vec2 off : {Vec2{}, side, Vec2{} - side}) {
      for (const Piece& p : pieces_) {
        if (!is_floor_marking(p.kind) && collision::segment_entry(p, from + off, to + off)) {
          return false;
        }
      }
    }
    return true;
  }
  Vec2 centre(int c, int r) const {
    return {-half_.x + (static_cast<float>(c) + 0.5f) * kCell,
            -half_.z + (static_cast<float>(r) + 0.5f) * kCell};
  }
  std::pair<int, int> cell_of(Vec2 at) const {
    const int c = static_cast<int>(std::floor((at.x + half_.x) / kCell));
    const int r = static_cast<int>(std::floor((at.z + half_.z) / kCell));
    return {std::clamp(c, 0, cols_ - 1), std::clamp(r, 0, rows_ - 1)};
  }
  std::size_t index(int c, int r) const { return static_cast<std::size_t>(r * cols_ + c); }
  void flood(int gc, int gr) {
    goal_c_ = gc;
    goal_r_ = gr;
    dist_.assign(open_.size(), -1);
    std::deque<std::pair<int, int>> queue{{gc, gr}};
    dist_[index(gc, gr)] = 0;
    while (!queue.empty()) {
      const auto [c, r] = queue.front();
      queue.pop_front();
      for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
          const int nc = c + dc, nr = r + dr;
          if (nc < 0 || nr < 0 || nc >= cols_ || nr >= rows_) continue;
          // No cutting corners: a diagonal needs both straight neighbours open.
          if (!open_[index(nc, nr)] || !open_[index(nc, r)] || !open_[index(c, nr)]) continue;
          if (dist_[index(nc, nr)] >= 0) continue;
          dist_[index(nc, nr)] = dist_[index(c, r)] + 1;
          queue.emplace_back(nc, nr);
        }
      }
    }
  }

  std::vector<Piece> pieces_;
  Vec2 half_;
  int cols_ = 0, rows_ = 0;
  std::vector<bool> open_;
  std::vector<int> dist_;
  int goal_c_ = -1, goal_r_ = -1;
};

enum class Trigger { Off, Held };

// Standing still, aiming at `at`.
inline InputState aiming(Vec2 at, Trigger trigger = Trigger::Off) {
  InputState in;
  in.aim_at = at;
  in.fire_held = trigger == Trigger::Held;
  return in;
}

// The controls that walk toward `goal`: the second axis of "move_axis" points north.
inline InputState walk_toward(Navigator& nav, Vec2 from, Vec2 goal) {
  InputState in;
  const Vec2 d = nav.toward(from, goal);
  in.move_axis = {d.x, -d.z};
  in.aim_at = goal;
  return in;
}

// A hunter walks toward its prey until it is well within its weapon's reach and can see it,
// then aims and fires (pressing on every other step, so semi-automatic guns fire too). With
// `shoot` off it only closes in and aims.
inline InputState hunt(const TeamMatch& m, Navigator& nav, PlayerId me, PlayerId prey,
                       std::uint64_t step, bool shoot = true) {
  const auto self = m.player(me);
  const auto target = m.player(prey);
  if (!self || !target || !self->alive) return {};
  const WeaponDef& gun = m.chain()[self->slot];
  const float reach = gun.mode == FireMode::Melee ? 1.2f : std::min(gun.range * 0.6f, 12.0f);
  const float distance = length(target->position - self->position);
  InputState in;
  if (target->alive && distance <= reach && nav.sees(self->position, target->position)) {
    in.aim_at = target->position;
  } else {
    in = walk_toward(nav, self->position, target->position);
  }
  if (shoot && target->alive && nav.sees(self->position, target->position) && distance <= reach) {
    in.fire_held = true;
    in.fire_pressed = step % 2 == 0;
  }
  return in;
}

template <typename E>
std::vector<E> events_of(const Snapshot& s) {
  std::vector<E> out;
  for (const MatchEvent& e : s.events) {
    if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
  }
  return out;
}

}  // namespace tarvex::versus::bots
