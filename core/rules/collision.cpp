#include "core/rules/collision.hpp"

#include <algorithm>
#include <cmath>

namespace tarvex::collision {
namespace {

// The slab test of one axis; false when the segment misses.
bool clip_axis(float p, float dd, float h, float& t_enter, float& t_exit) {
  if (std::fabs(dd) < 1e-9f) return std::fabs(p) <= h;
  const float t1 = (-h - p) / dd;
  const float t2 = (h - p) / dd;
  t_enter = std::max(t_enter, std::min(t1, t2));
  t_exit = std::min(t_exit, std::max(t1, t2));
  return !(t_enter > t_exit);
}

// +1 for +0 and -1 for -0, as a push direction must never be zero.
float sign_of(float v) {
  return std::signbit(v) ? -1.0f : 1.0f;
}

// One box's push on a circle, added to the centre at once; false when it does not touch.
bool push_out(const Box& box, Vec2& c, float radius) {
  // Farther than the radius from the widened bounds cannot touch.
  if (c.x < box.low.x - radius || c.x > box.high.x + radius || c.z < box.low.z - radius ||
      c.z > box.high.z + radius) {
    return false;
  }
  const float hw = box.half.x;
  const float hd = box.half.z;
  const Vec2 l = box.turn.apply(c - box.at);
  const Vec2 q{std::clamp(l.x, -hw, hw), std::clamp(l.z, -hd, hd)};
  const Vec2 v = l - q;
  const float dist = length(v);
  if (!(dist < radius)) return false;
  Vec2 push;
  if (dist > 1e-6f) {
    push = v / dist * (radius - dist);
  } else {
    // Inside: leave across the nearer pair of sides.
    const float px = hw - std::fabs(l.x);
    const float pz = hd - std::fabs(l.z);
    if (pz > px) {
      push = {sign_of(l.x) * (px + radius), 0.0f};
    } else {
      push = {0.0f, sign_of(l.z) * (pz + radius)};
    }
  }
  c += box.turn.undo(push);
  return true;
}

}  // namespace

Rotation rotation_of(const Piece& piece) {
  if (piece.rotation_deg == 0.0f && !std::signbit(piece.rotation_deg)) return {1.0f, 0.0f};
  return Rotation::of_degrees(piece.rotation_deg);
}

Box Box::of(const Piece& piece) {
  Box box;
  box.kind = piece.kind;
  box.at = piece.at;
  box.size = piece.size;
  box.rotation_deg = piece.rotation_deg;
  box.half = {piece.size.x / 2, piece.size.z / 2};
  box.turn = rotation_of(piece);
  // The extent of the turned rectangle along each floor axis.
  const float ex = std::fabs(box.turn.c) * box.half.x + std::fabs(box.turn.s) * box.half.z;
  const float ez = std::fabs(box.turn.s) * box.half.x + std::fabs(box.turn.c) * box.half.z;
  box.low = {piece.at.x - ex - kRejectMargin, piece.at.z - ez - kRejectMargin};
  box.high = {piece.at.x + ex + kRejectMargin, piece.at.z + ez + kRejectMargin};
  return box;
}

std::optional<float> segment_entry(const Box& box, Vec2 a, Vec2 b) {
  const Vec2 la = box.turn.apply(a - box.at);
  const Vec2 lb = box.turn.apply(b - box.at);
  const Vec2 d = lb - la;
  float t_enter = 0.0f;
  float t_exit = 1.0f;
  if (!clip_axis(la.x, d.x, box.half.x, t_enter, t_exit)) return std::nullopt;
  if (!clip_axis(la.z, d.z, box.half.z, t_enter, t_exit)) return std::nullopt;
  return t_enter;
}

std::optional<float> segment_entry(const Piece& piece, Vec2 a, Vec2 b) {
  return segment_entry(Box::of(piece), a, b);
}

namespace {
constexpr float kGridCell = 4.0f;
}  // namespace

BoxGrid BoxGrid::build(std::span<const Box> boxes, std::span<const std::uint32_t> picked) {
  BoxGrid g;
  g.indexed_.assign(picked.begin(), picked.end());
  g.cell_ = kGridCell;
  Vec2 low{0, 0};
  Vec2 high{0, 0};
  bool first = true;
  for (const std::uint32_t i : picked) {
    const Box& b = boxes[i];
    if (!(std::isfinite(b.low.x) && std::isfinite(b.low.z) && std::isfinite(b.high.x) &&
          std::isfinite(b.high.z))) {
      return g;  // no grid: every query gets every box
    }
    low = first ? b.low : Vec2{std::min(low.x, b.low.x), std::min(low.z, b.low.z)};
    high = first ? b.high : Vec2{std::max(high.x, b.high.x), std::max(high.z, b.high.z)};
    first = false;
  }
  if (first) return g;
  const float span_x = (high.x - low.x) / g.cell_;
  const float span_z = (high.z - low.z) / g.cell_;
  if (!(span_x < 256.0f && span_z < 256.0f)) return g;  // too big an arena for a fine grid
  g.origin_ = low;
  g.cols_ = static_cast<std::uint32_t>(span_x) + 1;
  g.rows_ = static_cast<std::uint32_t>(span_z) + 1;

  // Two sweeps: count per cell, then fill, so each cell's boxes stay in ascending order.
  std::vector<std::uint32_t> count(std::size_t{g.cols_} * g.rows_ + 1, 0);
  const auto each_cell = [&](const Box& b, auto&& f) {
    const std::uint32_t x0 = g.cell_of(b.low.x - g.origin_.x, g.cols_);
    const std::uint32_t x1 = g.cell_of(b.high.x - g.origin_.x, g.cols_);
    const std::uint32_t z0 = g.cell_of(b.low.z - g.origin_.z, g.rows_);
    const std::uint32_t z1 = g.cell_of(b.high.z - g.origin_.z, g.rows_);
    for (std::uint32_t z = z0; z <= z1; ++z) {
      for (std::uint32_t x = x0; x <= x1; ++x) f(std::size_t{z} * g.cols_ + x);
    }
  };
  for (const std::uint32_t i : picked) each_cell(boxes[i], [&](std::size_t c) { ++count[c + 1]; });
  for (std::size_t c = 1; c < count.size(); ++c) count[c] += count[c - 1];
  g.starts_ = count;
  g.items_.resize(count.back());
  for (const std::uint32_t i : picked) {
    each_cell(boxes[i], [&](std::size_t c) { g.items_[count[c]++] = i; });
  }
  return g;
}

std::uint32_t BoxGrid::cell_of(float offset, std::uint32_t count) const {
  // Any mapping that never decreases works here, as boxes and segments share it.
  const float at = std::floor(offset * (1.0f / kGridCell));
  if (!(at > 0.0f)) return 0;
  const float last = static_cast<float>(count - 1);
  return static_cast<std::uint32_t>(std::min(at, last));
}

BoxGrid::Candidates BoxGrid::near(Vec2 a, Vec2 b) const {
  Candidates out;
  const Vec2 low{std::min(a.x, b.x), std::min(a.z, b.z)};
  const Vec2 high{std::max(a.x, b.x), std::max(a.z, b.z)};
  if (cols_ == 0 || !(std::isfinite(low.x) && std::isfinite(low.z) && std::isfinite(high.x) &&
                      std::isfinite(high.z))) {
    out.all = true;
    return out;
  }
  const Vec2 far = origin_ + Vec2{static_cast<float>(cols_), static_cast<float>(rows_)} * cell_;
  if (high.x < origin_.x || high.z < origin_.z || low.x > far.x || low.z > far.z) return out;
  const std::uint32_t x0 = cell_of(low.x - origin_.x, cols_);
  const std::uint32_t x1 = cell_of(high.x - origin_.x, cols_);
  const std::uint32_t z0 = cell_of(low.z - origin_.z, rows_);
  const std::uint32_t z1 = cell_of(high.z - origin_.z, rows_);
  // A segment longer than a cell in both directions spans more than four cells: not worth it.
  if (x1 - x0 > 1 || z1 - z0 > 1) {
    out.all = true;
    return out;
  }
  std::size_t n = 0;
  for (std::uint32_t z = z0; z <= z1; ++z) {
    for (std::uint32_t x = x0; x <= x1; ++x) {
      const std::size_t c = std::size_t{z} * cols_ + x;
      out.cells[n++] = std::span(items_).subspan(starts_[c], starts_[c + 1] - starts_[c]);
    }
  }
  return out;
}

Vec2 resolve(std::span<const Box> boxes, Vec2 centre, float radius) {
  Vec2 c = centre;
  for (int pass = 0; pass < 4; ++pass) {
    bool moved = false;
    for (const Box& box : boxes) {
      if (is_floor_marking(box.kind)) continue;
      moved = push_out(box, c, radius) || moved;
    }
    if (!moved) break;
  }
  return c;
}

Vec2 resolve(std::span<const Piece> pieces, Vec2 centre, float radius) {
  Vec2 c = centre;
  for (int pass = 0; pass < 4; ++pass) {
    bool moved = false;
    for (const Piece& piece : pieces) {
      if (is_floor_marking(piece.kind)) continue;
      moved = push_out(Box::of(piece), c, radius) || moved;
    }
    if (!moved) break;
  }
  return c;
}

}  // namespace tarvex::collision
