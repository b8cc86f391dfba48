#include "core/rules/sight.hpp"

#include <cmath>

#include "core/rules/collision.hpp"

namespace tarvex::sight {
namespace {

// v scaled to length 1, or zero when its length is zero, infinite or not a number.
Vec2 unit_or_zero(Vec2 v) {
  const float inverse = 1.0f / length(v);
  if (inverse > 0.0f && std::isfinite(inverse)) return v * inverse;
  return {};
}

}  // namespace

bool can_see(std::span<const Piece> pieces, Vec2 from, Vec2 to) {
  for (const Piece& piece : pieces) {
    if (!blocks_sight(piece.kind)) continue;
    const collision::Box box = collision::Box::of(piece);
    if (collision::surely_misses(box, from, to)) continue;
    if (collision::segment_entry(box, from, to)) return false;
  }
  return true;
}

std::vector<Quad> shadows(std::span<const Piece> pieces, Vec2 eye) {
  std::vector<Quad> out;
  // An eye outside a rectangle sees at most two sides, so three shadows per piece is typical.
  out.reserve(pieces.size() * 3);
  for (const Piece& piece : pieces) {
    if (!blocks_sight(piece.kind)) continue;
    const auto corners = piece.footprint();
    for (std::size_t i = 0; i < 4; ++i) {
      const Vec2 a = corners[i];
      const Vec2 b = corners[(i + 1) % 4];
      const Vec2 mid = (a + b) * 0.5f;
      if (!(dot(mid - piece.at, eye - mid) < 0.0f)) continue;
      out.push_back({a, b, b + kShadowReach * unit_or_zero(b - eye),
                     a + kShadowReach * unit_or_zero(a - eye)});
    }
  }
  return out;
}

}  // namespace tarvex::sight
