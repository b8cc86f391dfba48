// Refusing maps that cannot be played well, with one exact message for the first fault.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/content/map.hpp"

namespace tarvex {
namespace {

constexpr float kFloorSlack = 0.001f;
constexpr float kMinGap = 0.9f;
constexpr float kTouching = 0.001f;
// Pairs whose bounding boxes are this far apart cannot leave a gap under kMinGap; the margin
// keeps float rounding in the exact test from ever disagreeing with the shortcut.
constexpr float kBroadPhase = kMinGap + 0.05f;

bool on_floor_axis(float v, float extent) {
  return std::fabs(v) <= extent / 2 + kFloorSlack;
}
bool on_floor(Vec2 p, Vec2 floor) {
  return on_floor_axis(p.x, floor.x) && on_floor_axis(p.z, floor.z);
}

// One rectangle prepared for the pairwise tests.
struct Outline {
  std::size_t piece = 0;
  bool outer_wall = false;
  const Piece* source = nullptr;
  Rotation rotation;
  std::array<Vec2, 4> corners;
  Vec2 min, max;

  bool contains(Vec2 p) const {
    const Vec2 l = rotation.apply(p - source->at);
    return std::fabs(l.x) <= source->size.x / 2 && std::fabs(l.z) <= source->size.z / 2;
  }
};

Outline make_outline(const Piece& piece, std::size_t index, bool outer_wall) {
  Outline o{index, outer_wall, &piece, Rotation::of_degrees(piece.rotation_deg), piece.footprint(),
            {},    {}};
  o.min = o.max = o.corners[0];
  for (const Vec2 c : o.corners) {
    o.min = {std::min(o.min.x, c.x), std::min(o.min.z, c.z)};
    o.max = {std::max(o.max.x, c.x), std::max(o.max.z, c.z)};
  }
  return o;
}

bool opposite(float a, float b) {
  return (a > 0 && b < 0) || (a < 0 && b > 0);
}

bool cross_properly(Vec2 p1, Vec2 p2, Vec2 q1, Vec2 q2) {
  return opposite(cross(p2 - p1, q1 - p1), cross(p2 - p1, q2 - p1)) &&
         opposite(cross(q2 - q1, p1 - q1), cross(q2 - q1, p2 - q1));
}

float point_segment_distance(Vec2 p, Vec2 a, Vec2 b) {
  const Vec2 ab = b - a;
  const float t = std::clamp(dot(p - a, ab) / dot(ab, ab), 0.0f, 1.0f);
  return length(p - (a + ab * t));
}

// Least distance from the corners of one outline to the sides of the other; NaN is ignored.
float corner_to_side(const Outline& from, const Outline& to, float best) {
  for (const Vec2 c : from.corners) {
    for (std::size_t i = 0; i < 4; ++i) {
      const float d = point_segment_distance(c, to.corners[i], to.corners[(i + 1) % 4]);
      if (d < best) best = d;
    }
  }
  return best;
}

// nullopt when the two overlap or touch, else the width of the gap between them.
std::optional<float> gap_between(const Outline& a, const Outline& b) {
  for (const Vec2 c : a.corners) {
    if (b.contains(c)) return std::nullopt;
  }
  for (const Vec2 c : b.corners) {
    if (a.contains(c)) return std::nullopt;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      if (cross_properly(a.corners[i], a.corners[(i + 1) % 4], b.corners[j],
                         b.corners[(j + 1) % 4])) {
        return std::nullopt;
      }
    }
  }
  float gap = std::numeric_limits<float>::infinity();
  gap = corner_to_side(a, b, gap);
  return corner_to_side(b, a, gap);
}

std::string describe(const Outline& o) {
  if (o.outer_wall) return "the outer wall";
  return "piece #" + std::to_string(o.piece) + " (" + std::string(name_of(o.source->kind)) +
         " at " + format_position(o.source->at) + ")";
}

bool far_apart(const Outline& a, const Outline& b) {
  return b.min.x - a.max.x >= kBroadPhase || a.min.x - b.max.x >= kBroadPhase ||
         b.min.z - a.max.z >= kBroadPhase || a.min.z - b.max.z >= kBroadPhase;
}

// The first piece (Pads and Steps aside) that holds p, if any.
std::optional<std::size_t> enclosing_piece(const std::vector<Piece>& pieces, Vec2 p) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    if (is_floor_marking(piece.kind)) continue;
    const Vec2 l = Rotation::of_degrees(piece.rotation_deg).apply(p - piece.at);
    if (std::fabs(l.x) <= piece.size.x / 2 && std::fabs(l.z) <= piece.size.z / 2) return i;
  }
  return std::nullopt;
}

}  // namespace

std::array<Vec2, 4> Piece::footprint() const {
  const Rotation r = Rotation::of_degrees(rotation_deg);
  const float hw = size.x / 2;
  const float hd = size.z / 2;
  return {at + r.undo({-hw, -hd}), at + r.undo({hw, -hd}), at + r.undo({hw, hd}),
          at + r.undo({-hw, hd})};
}

std::array<Piece, 4> MapDef::shell() const {
  const float w = size.x;
  const float d = size.z;
  return {
      Piece{PieceKind::Wall, {0.0f, -d / 2 - 0.25f}, {w + 1.0f, 0.5f}, 0.0f, true},
      Piece{PieceKind::Wall, {0.0f, d / 2 + 0.25f}, {w + 1.0f, 0.5f}, 0.0f, true},
      Piece{PieceKind::Wall, {-w / 2 - 0.25f, 0.0f}, {0.5f, d}, 0.0f, true},
      Piece{PieceKind::Wall, {w / 2 + 0.25f, 0.0f}, {0.5f, d}, 0.0f, true},
  };
}

std::optional<MapError> MapDef::validate() const {
  using namespace map_error;
  if (!(size.x > 0 && size.z > 0)) return MapError{BadSize{}};
  // An endless floor would let every position pass the floor tests below, infinite ones too.
  if (!std::isfinite(size.x) || !std::isfinite(size.z)) return MapError{SizeNotFinite{}};

  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    const bool good_size =
        std::isfinite(p.size.x) && std::isfinite(p.size.z) && p.size.x > 0 && p.size.z > 0;
    if (!good_size) return MapError{BadPiece{i, p.kind, p.at, "size must be positive"}};
    if (!std::isfinite(p.rotation_deg)) {
      return MapError{BadPiece{i, p.kind, p.at, "rotation must be a number"}};
    }
    for (const Vec2 c : p.footprint()) {
      if (!on_floor(c, size)) return MapError{PieceOffFloor{i, p.kind, p.at}};
    }
  }

  for (const Team team : {Team::Red, Team::Blue}) {
    const auto has = [team](const auto& list) {
      return std::any_of(list.begin(), list.end(),
                         [team](const auto& e) { return e.team == team; });
    };
    if (!has(spawns)) return MapError{NoSpawn{team}};
    if (!has(spawn_areas)) return MapError{NoSpawnArea{team}};
  }

  for (const SpawnArea& a : spawn_areas) {
    const float hw = a.size.x / 2;
    const float hd = a.size.z / 2;
    const bool fits = hw > 0 && hd > 0 && on_floor_axis(a.at.x - hw, size.x) &&
                      on_floor_axis(a.at.x + hw, size.x) && on_floor_axis(a.at.z - hd, size.z) &&
                      on_floor_axis(a.at.z + hd, size.z);
    if (!fits) return MapError{BadSpawnArea{a.team, a.at}};
  }

  for (const Vec2 t : targets) {
    if (!on_floor(t, size)) return MapError{TargetOffFloor{t}};
    if (auto piece = enclosing_piece(pieces, t)) return MapError{TargetInPiece{t, *piece}};
  }

  for (const Spawn& s : spawns) {
    if (!on_floor(s.at, size)) return MapError{SpawnOffFloor{s.team, s.at}};
    if (auto piece = enclosing_piece(pieces, s.at)) {
      return MapError{SpawnInPiece{s.team, s.at, *piece}};
    }
  }

  return check_gaps();
}

std::optional<MapError> MapDef::check_gaps() const {
  const std::array<Piece, 4> walls = shell();
  std::vector<Outline> outlines;
  outlines.reserve(pieces.size() + walls.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!is_floor_marking(pieces[i].kind)) outlines.push_back(make_outline(pieces[i], i, false));
  }
  for (const Piece& wall : walls) outlines.push_back(make_outline(wall, 0, true));

  for (std::size_t i = 0; i < outlines.size(); ++i) {
    const Outline& a = outlines[i];
    for (std::size_t j = i + 1; j < outlines.size(); ++j) {
      const Outline& b = outlines[j];
      if (a.outer_wall && b.outer_wall) continue;
      if (far_apart(a, b)) continue;
      const auto gap = gap_between(a, b);
      if (gap && *gap > kTouching && *gap < kMinGap) {
        return MapError{map_error::Gap{describe(a), describe(b), *gap}};
      }
    }
  }
  return std::nullopt;
}

}  // namespace tarvex
