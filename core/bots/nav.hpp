// How a body gets around one map: a half-metre grid of the places where a body fits with room
// to spare, and walking distances from every cell to a lattice of waypoints two metres apart.
// Built once per map (a few milliseconds) and then only read, so every bot on the map shares
// one, across threads too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/content/map.hpp"
#include "core/rules/collision.hpp"
#include "core/vec2.hpp"

namespace tarvex::nav {

class Nav {
 public:
  static std::shared_ptr<const Nav> build(const MapDef& map);

  // The sight rules: no piece that blocks sight meets the segment.
  bool sees(Vec2 from, Vec2 to) const;
  // A body can walk straight from `from` to `to` without brushing anything that stops it.
  bool walkable(Vec2 from, Vec2 to) const;
  // The unit floor direction to walk in from `from` on the way to `goal` (straight when nothing
  // is in between); zero when `from` already stands on the goal.
  Vec2 way(Vec2 from, Vec2 goal) const;

  std::size_t waypoint_count() const { return waypoints_.size(); }
  Vec2 waypoint(std::size_t i) const { return waypoints_[i]; }
  Vec2 half_size() const { return half_; }

 private:
  using Cell = std::uint32_t;
  static constexpr std::uint16_t kFar = 0xffff;

  Nav() = default;
  bool crosses(const collision::BoxGrid& grid, Vec2 a, Vec2 b) const;
  Cell cell_of(Vec2 at) const;
  Vec2 centre(Cell c) const;
  void flood(Cell from, std::uint16_t* out) const;
  // The open cell nearest to `c`, itself when it is open.
  Cell open_near(Cell c) const;
  // The next cell downhill toward waypoint `w`, or `c` when none is lower.
  Cell downhill(Cell c, std::size_t w) const;

  std::vector<collision::Box> boxes_;
  collision::BoxGrid sight_grid_, body_grid_;
  Vec2 half_;
  int cols_ = 0, rows_ = 0;
  std::vector<bool> open_;
  std::vector<Vec2> waypoints_;
  std::vector<Cell> waypoint_cells_;
  std::vector<std::uint16_t> fields_;            // waypoint-major: one row of cells per waypoint
  std::vector<std::uint32_t> nearest_waypoint_;  // per cell
};

}  // namespace tarvex::nav
