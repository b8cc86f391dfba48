#include "core/bots/nav.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <utility>

#include "core/rules/bodies.hpp"

namespace tarvex::nav {
namespace {

constexpr float kCell = 0.5f;
// A cell is open when a body this much wider than itself fits at its centre, so paths keep off
// the walls and two bodies can usually pass.
constexpr float kClearance = 0.42f;
constexpr int kWaypointEvery = 4;  // cells: two metres
// Grid steps cost 2 straight and 3 diagonally, close enough to 1 : sqrt 2 for walking.
constexpr std::uint16_t kStraight = 2, kDiagonal = 3;
// How far ahead along the path a bot looks for a straight line to cut the corners.
constexpr int kLookAhead = 6;

}  // namespace

std::shared_ptr<const Nav> Nav::build(const MapDef& map) {
  auto nav = std::shared_ptr<Nav>(new Nav());
  Nav& n = *nav;
  for (const Piece& piece : map.shell()) n.boxes_.push_back(collision::Box::of(piece));
  for (const Piece& piece : map.pieces) n.boxes_.push_back(collision::Box::of(piece));
  n.sight_grid_ = collision::BoxGrid::of(
      n.boxes_, [](const collision::Box& b) { return blocks_sight(b.kind); });
  n.body_grid_ = collision::BoxGrid::of(
      n.boxes_, [](const collision::Box& b) { return !is_floor_marking(b.kind); });
  n.half_ = map.size * 0.5f;
  n.cols_ = std::max(1, static_cast<int>(map.size.x / kCell));
  n.rows_ = std::max(1, static_cast<int>(map.size.z / kCell));
  const auto cells = static_cast<std::size_t>(n.cols_) * static_cast<std::size_t>(n.rows_);
  n.open_.resize(cells);
  for (Cell c = 0; c < cells; ++c) {
    const Vec2 at = n.centre(c);
    n.open_[c] = collision::resolve(n.boxes_, at, kClearance) == at;
  }

  // One waypoint per block of cells: its open cell nearest the block's centre.
  for (int br = 0; br < n.rows_; br += kWaypointEvery) {
    for (int bc = 0; bc < n.cols_; bc += kWaypointEvery) {
      std::optional<Cell> best;
      float best_d = std::numeric_limits<float>::max();
      const Vec2 middle =
          n.centre(static_cast<Cell>(std::min(br + kWaypointEvery / 2, n.rows_ - 1) * n.cols_ +
                                     std::min(bc + kWaypointEvery / 2, n.cols_ - 1)));
      for (int r = br; r < std::min(br + kWaypointEvery, n.rows_); ++r) {
        for (int c = bc; c < std::min(bc + kWaypointEvery, n.cols_); ++c) {
          const auto cell = static_cast<Cell>(r * n.cols_ + c);
          const Vec2 d = n.centre(cell) - middle;
          if (n.open_[cell] && dot(d, d) < best_d) {
            best = cell;
            best_d = dot(d, d);
          }
        }
      }
      if (!best) continue;
      n.waypoint_cells_.push_back(*best);
      n.waypoints_.push_back(n.centre(*best));
    }
  }

  n.fields_.assign(n.waypoints_.size() * cells, kFar);
  for (std::size_t w = 0; w < n.waypoints_.size(); ++w) {
    n.flood(n.waypoint_cells_[w], n.fields_.data() + w * cells);
  }
  n.nearest_waypoint_.assign(cells, 0);
  for (Cell c = 0; c < cells; ++c) {
    std::uint16_t best = kFar;
    for (std::size_t w = 0; w < n.waypoints_.size(); ++w) {
      const std::uint16_t d = n.fields_[w * cells + c];
      if (d < best) {
        best = d;
        n.nearest_waypoint_[c] = static_cast<std::uint32_t>(w);
      }
    }
  }
  return nav;
}

void Nav::flood(Cell from, std::uint16_t* out) const {
  using Entry = std::pair<std::uint16_t, Cell>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
  out[from] = 0;
  queue.emplace(0, from);
  while (!queue.empty()) {
    const auto [d, c] = queue.top();
    queue.pop();
    if (d != out[c]) continue;
    const int r = static_cast<int>(c) / cols_, col = static_cast<int>(c) % cols_;
    for (int dr = -1; dr <= 1; ++dr) {
      for (int dc = -1; dc <= 1; ++dc) {
        const int nr = r + dr, nc = col + dc;
        if ((dr == 0 && dc == 0) || nr < 0 || nc < 0 || nr >= rows_ || nc >= cols_) continue;
        const auto next = static_cast<Cell>(nr * cols_ + nc);
        // No cutting corners: a diagonal needs both straight neighbours open.
        if (!open_[next] || !open_[static_cast<Cell>(r * cols_ + nc)] ||
            !open_[static_cast<Cell>(nr * cols_ + col)]) {
          continue;
        }
        const auto nd =
            static_cast<std::uint16_t>(d + (dr != 0 && dc != 0 ? kDiagonal : kStraight));
        if (nd < out[next]) {
          out[next] = nd;
          queue.emplace(nd, next);
        }
      }
    }
  }
}

Nav::Cell Nav::cell_of(Vec2 at) const {
  const float fc = std::floor((at.x + half_.x) / kCell);
  const float fr = std::floor((at.z + half_.z) / kCell);
  // Written so a NaN lands on the first cell instead of in an undefined conversion.
  const int c = fc >= 0.0f ? static_cast<int>(std::min(fc, static_cast<float>(cols_ - 1))) : 0;
  const int r = fr >= 0.0f ? static_cast<int>(std::min(fr, static_cast<float>(rows_ - 1))) : 0;
  return static_cast<Cell>(r * cols_ + c);
}

Vec2 Nav::centre(Cell c) const {
  const int r = static_cast<int>(c) / cols_, col = static_cast<int>(c) % cols_;
  return {-half_.x + (static_cast<float>(col) + 0.5f) * kCell,
          -half_.z + (static_cast<float>(r) + 0.5f) * kCell};
}

Nav::Cell Nav::open_near(Cell c) const {
  if (open_[c]) return c;
  const int r = static_cast<int>(c) / cols_, col = static_cast<int>(c) % cols_;
  for (int ring = 1; ring < 6; ++ring) {
    for (int dr = -ring; dr <= ring; ++dr) {
      for (int dc = -ring; dc <= ring; ++dc) {
        if (std::max(std::abs(dr), std::abs(dc)) != ring) continue;
        const int nr = r + dr, nc = col + dc;
        if (nr < 0 || nc < 0 || nr >= rows_ || nc >= cols_) continue;
        const auto next = static_cast<Cell>(nr * cols_ + nc);
        if (open_[next]) return next;
      }
    }
  }
  return c;
}

Nav::Cell Nav::downhill(Cell c, std::size_t w) const {
  const std::uint16_t* field = fields_.data() + w * open_.size();
  const int r = static_cast<int>(c) / cols_, col = static_cast<int>(c) % cols_;
  Cell best = c;
  std::uint16_t best_d = field[c];
  for (int dr = -1; dr <= 1; ++dr) {
    for (int dc = -1; dc <= 1; ++dc) {
      const int nr = r + dr, nc = col + dc;
      if (nr < 0 || nc < 0 || nr >= rows_ || nc >= cols_) continue;
      const auto next = static_cast<Cell>(nr * cols_ + nc);
      if (field[next] < best_d) {
        best = next;
        best_d = field[next];
      }
    }
  }
  return best;
}

bool Nav::crosses(const collision::BoxGrid& grid, Vec2 a, Vec2 b) const {
  const auto meets = [&](std::uint32_t k) {
    const collision::Box& box = boxes_[k];
    return !collision::surely_misses(box, a, b) && collision::segment_entry(box, a, b);
  };
  const auto near = grid.near(a, b);
  if (near.all) return std::ranges::any_of(grid.everything(), meets);
  return std::ranges::any_of(near.cells,
                             [&](auto cell) { return std::ranges::any_of(cell, meets); });
}

bool Nav::sees(Vec2 from, Vec2 to) const {
  return !crosses(sight_grid_, from, to);
}

bool Nav::walkable(Vec2 from, Vec2 to) const {
  const Vec2 d = bodies::unit_or(to - from, {});
  const Vec2 side = Vec2{-d.z, d.x} * kBodyRadius;
  return !crosses(body_grid_, from, to) && !crosses(body_grid_, from + side, to + side) &&
         !crosses(body_grid_, from - side, to - side);
}

Vec2 Nav::way(Vec2 from, Vec2 goal) const {
  const Vec2 straight = bodies::unit_or(goal - from, {});
  if (waypoints_.empty() || walkable(from, goal)) return straight;
  const Cell here = open_near(cell_of(from));
  const Cell there = open_near(cell_of(goal));
  const std::size_t w = nearest_waypoint_[there];
  const std::uint16_t* field = fields_.data() + w * open_.size();
  if (field[here] == kFar) return straight;  // no way round: try the straight line
  if (field[here] <= field[there]) {
    // As near the waypoint as the goal is: the goal lies in the open around it, so step to the
    // neighbour nearest the goal.
    const int r = static_cast<int>(here) / cols_, col = static_cast<int>(here) % cols_;
    Vec2 best = centre(here);
    float best_d = length(goal - best);
    for (int dr = -1; dr <= 1; ++dr) {
      for (int dc = -1; dc <= 1; ++dc) {
        const int nr = r + dr, nc = col + dc;
        if (nr < 0 || nc < 0 || nr >= rows_ || nc >= cols_) continue;
        const auto next = static_cast<Cell>(nr * cols_ + nc);
        if (!open_[next] || length(goal - centre(next)) >= best_d) continue;
        best = centre(next);
        best_d = length(goal - best);
      }
    }
    return bodies::unit_or(best - from, straight);
  }
  Cell path[kLookAhead];
  Cell at = here;
  for (Cell& step : path) at = step = downhill(at, w);
  for (const int i : {kLookAhead - 1, kLookAhead / 2 - 1}) {
    if (walkable(from, centre(path[i]))) return bodies::unit_or(centre(path[i]) - from, straight);
  }
  return bodies::unit_or(centre(path[0]) - from, straight);
}

}  // namespace tarvex::nav
