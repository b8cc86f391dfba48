// Line of sight and the shadow polygons that hide what lies behind obstacles.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "core/content/map.hpp"
#include "core/vec2.hpp"

namespace tarvex::sight {

// Four floor points in drawing order.
using Quad = std::array<Vec2, 4>;

// How far a shadow reaches beyond the side that casts it; more than any arena is wide.
inline constexpr float kShadowReach = 200.0f;

// True when no piece that blocks sight (all but Pad, Step and Cabin) meets the segment.
bool can_see(std::span<const Piece> pieces, Vec2 from, Vec2 to);

// One quadrilateral per side of a sight-blocking piece whose line has the eye on its inner
// side, in piece order and side order (c0c1, c1c2, c2c3, c3c0 of Piece::footprint).
std::vector<Quad> shadows(std::span<const Piece> pieces, Vec2 eye);

}  // namespace tarvex::sight
