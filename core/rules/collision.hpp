// Keeping round bodies out of solid pieces and finding where a straight path first meets one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/content/map.hpp"
#include "core/vec2.hpp"

namespace tarvex::collision {

// Bounds are widened by this much for the quick rejects below: far above the rounding of the
// exact tests for arena-sized coordinates, so a reject never hides a touch.
inline constexpr float kRejectMargin = 0.01f;

// A piece reduced to what the geometric tests need, so callers that test many segments against
// the same pieces pay for the rotation's cosine and sine once.
struct Box {
  PieceKind kind = PieceKind::Wall;
  Vec2 at;
  Vec2 size;
  float rotation_deg = 0.0f;
  Vec2 half;       // half extents along the piece's own axes
  Rotation turn;   // R(theta): floor into the piece's frame
  Vec2 low, high;  // floor-aligned bounds of the footprint, widened by kRejectMargin

  static Box of(const Piece& piece);
  // Still describes this piece (a NaN rotation never matches, which only costs a rebuild).
  bool made_from(const Piece& piece) const {
    return kind == piece.kind && at == piece.at && size == piece.size &&
           rotation_deg == piece.rotation_deg;
  }
};

// The rotation of a piece; exact zero skips the trigonometry and gives the same values.
Rotation rotation_of(const Piece& piece);

// The fraction t in [0, 1] along a->b at which the segment first meets the piece's rectangle;
// touching a side or a corner counts. Tests the piece whatever its kind.
std::optional<float> segment_entry(const Piece& piece, Vec2 a, Vec2 b);
std::optional<float> segment_entry(const Box& box, Vec2 a, Vec2 b);

// True when the segment a->b cannot meet the box because both ends lie beyond one side of its
// widened bounds. A fast reject, never a hit test.
inline bool surely_misses(const Box& box, Vec2 a, Vec2 b) {
  // Plain & and | keep this free of branches in the callers' tight loops.
  return ((a.x < box.low.x) & (b.x < box.low.x)) | ((a.x > box.high.x) & (b.x > box.high.x)) |
         ((a.z < box.low.z) & (b.z < box.low.z)) | ((a.z > box.high.z) & (b.z > box.high.z));
}

// A coarse uniform grid over boxes' widened bounds for segments that only need to meet the
// few boxes near them. Each cell lists, in ascending order, every box whose bounds touch it.
class BoxGrid {
 public:
  // Indexes the boxes for which `keep` holds; indices refer to `boxes`.
  template <typename Keep>
  static BoxGrid of(std::span<const Box> boxes, Keep keep) {
    std::vector<std::uint32_t> picked;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (keep(boxes[i])) picked.push_back(static_cast<std::uint32_t>(i));
    }
    return build(boxes, picked);
  }

  // The boxes that may meet the segment a->b: every box whose bounds overlap the segment's
  // bounds is among them, some perhaps more than once. Empty with `all` set when the segment
  // is too long or not finite to be worth narrowing: then every indexed box is a candidate.
  struct Candidates {
    std::span<const std::uint32_t> cells[4];
    bool all = false;
  };
  Candidates near(Vec2 a, Vec2 b) const;
  std::span<const std::uint32_t> everything() const { return indexed_; }

 private:
  static BoxGrid build(std::span<const Box> boxes, std::span<const std::uint32_t> picked);
  std::uint32_t cell_of(float offset, std::uint32_t count) const;

  Vec2 origin_;
  float cell_ = 1.0f;
  std::uint32_t cols_ = 0;
  std::uint32_t rows_ = 0;
  std::vector<std::uint32_t> starts_;  // cols*rows + 1 offsets into items_
  std::vector<std::uint32_t> items_;
  std::vector<std::uint32_t> indexed_;
};

// Pushes a circle out of every piece that blocks bodies (all but Pad and Step), in list order,
// for up to four passes; the result may still overlap when the circle is wedged.
Vec2 resolve(std::span<const Piece> pieces, Vec2 centre, float radius);
Vec2 resolve(std::span<const Box> boxes, Vec2 centre, float radius);

}  // namespace tarvex::collision
