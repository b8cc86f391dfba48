#include "client/present/shadow_tiles.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarvex::render {

using platform::Point;

namespace {

struct Corner {
  double x = 0.0;
  double y = 0.0;
};
using Corners = std::array<Corner, 4>;

struct Span {
  double lo = 0.0;
  double hi = 0.0;
};

// Where the line at height y crosses the quad's outline: for a convex quad, the chord inside it.
std::optional<Span> chord(const Corners& q, double y) {
  std::optional<Span> out;
  const auto take = [&](double x) {
    if (!out) {
      out = Span{x, x};
    } else {
      out->lo = std::min(out->lo, x);
      out->hi = std::max(out->hi, x);
    }
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const Corner p = q[i];
    const Corner n = q[(i + 1) % 4];
    if (y < std::min(p.y, n.y) || y > std::max(p.y, n.y)) continue;
    if (p.y == n.y) {
      take(p.x);
      take(n.x);
    } else {
      take(p.x + (y - p.y) * (n.x - p.x) / (n.y - p.y));
    }
  }
  return out;
}

bool strictly_convex(const Corners& q) {
  int positive = 0;
  int negative = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const Corner a = q[i];
    const Corner b = q[(i + 1) % 4];
    const Corner c = q[(i + 2) % 4];
    const double turn = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
    positive += turn > 0.0 ? 1 : 0;
    negative += turn < 0.0 ? 1 : 0;
  }
  return positive == 4 || negative == 4;
}

int clamp_index(double v, int count) {
  return static_cast<int>(std::clamp(v, -1.0, static_cast<double>(count)));
}

// A convex quad with the heights it spans, so that the many quads wholly above or below a line
// are passed over at the cost of two comparisons.
struct Shape {
  Corners q;
  double top = 0.0;
  double bottom = 0.0;
};

// Where the shadows at height y cover the mask, into `out`: the chords of the convex quads, sorted
// and joined where they meet (two quads cast by neighbouring edges of a piece share the edge
// between them).
void covered_at(std::span<const Shape> convex, double y, std::vector<Span>& out) {
  constexpr double kJoin = 1e-3;  // texels: the two chords of a shared edge differ by rounding only
  out.clear();
  for (const Shape& s : convex) {
    if (s.bottom < y || s.top > y) continue;
    if (const auto c = chord(s.q, y)) out.push_back(*c);
  }
  std::sort(out.begin(), out.end(), [](Span a, Span b) { return a.lo < b.lo; });
  std::size_t kept = 0;
  for (const Span s : out) {
    if (kept > 0 && s.lo <= out[kept - 1].hi + kJoin) {
      out[kept - 1].hi = std::max(out[kept - 1].hi, s.hi);
    } else {
      out[kept++] = s;
    }
  }
  out.resize(kept);
}

// Where both sorted, disjoint span lists cover, into `out` (which is neither of them).
void both(const std::vector<Span>& a, const std::vector<Span>& b, std::vector<Span>& out) {
  out.clear();
  std::size_t i = 0;
  std::size_t k = 0;
  while (i < a.size() && k < b.size()) {
    const double lo = std::max(a[i].lo, b[k].lo);
    const double hi = std::min(a[i].hi, b[k].hi);
    if (lo <= hi) out.push_back({lo, hi});
    (a[i].hi < b[k].hi ? i : k) += 1;
  }
}

bool spans_cover(const std::vector<Span>& spans, double lo, double hi) {
  // The last span starting at or before lo is the only one that can hold [lo, hi].
  auto it =
      std::upper_bound(spans.begin(), spans.end(), lo, [](double x, Span s) { return x < s.lo; });
  if (it == spans.begin()) return false;
  return std::prev(it)->hi >= hi;
}

// Edge tiles that no single quad covers but several do together (along the seams between the
// shadows of one piece's edges, most of all) become dark when every texel row they read is covered
// from end to end, checked on the row and a little above and below it, so that a texel centre the
// rasteriser might decide either way never counts as covered.
void join_seams(ShadowTiles& tiles, std::span<const Shape> convex, double reach) {
  constexpr double kSlack = 0.05;  // texels
  const int height = tiles.mask.height;
  const double side = tiles.side;
  // Each texel row's cover, worked out when first needed.
  std::vector<std::vector<Span>> rows(static_cast<std::size_t>(height));
  std::vector<bool> known(static_cast<std::size_t>(height), false);
  std::vector<Shape> near;  // the quads that reach a row's three lines
  std::vector<Span> above;
  std::vector<Span> on;
  std::vector<Span> below;
  std::vector<Span> two;
  std::vector<Span> always;
  std::vector<Span> next;
  for (int r = 0; r < tiles.rows; ++r) {
    const auto row_of = [&](int c) {
      return tiles.shade.begin() + static_cast<std::ptrdiff_t>(r * tiles.columns + c);
    };
    if (std::find(row_of(0), row_of(tiles.columns), TileShade::Edge) == row_of(tiles.columns)) {
      continue;
    }
    // What every texel row the tile row reads has covered: rows past the mask's edge read its
    // border.
    const int j0 = std::max(static_cast<int>(std::ceil(r * side - reach - 0.5)), 0);
    const int j1 = std::min(static_cast<int>(std::floor((r + 1) * side + reach - 0.5)), height - 1);
    always.clear();
    for (int j = j0; j <= j1; ++j) {
      const auto at = static_cast<std::size_t>(j);
      if (!known[at]) {
        const double y = j + 0.5;
        near.clear();
        for (const Shape& shape : convex) {
          if (shape.bottom >= y - kSlack && shape.top <= y + kSlack) near.push_back(shape);
        }
        covered_at(near, y - kSlack, above);
        covered_at(near, y, on);
        covered_at(near, y + kSlack, below);
        both(above, on, two);
        both(two, below, rows[at]);
        known[at] = true;
      }
      if (j == j0) {
        always = rows[at];
      } else {
        both(always, rows[at], next);
        std::swap(always, next);
      }
      if (always.empty()) break;
    }
    if (always.empty()) continue;
    for (int c = 0; c < tiles.columns; ++c) {
      TileShade& shade = *row_of(c);
      if (shade != TileShade::Edge) continue;
      const double x0 = std::max(c * side - reach, 0.5) - kSlack;
      const double x1 = std::min((c + 1) * side + reach, tiles.mask.width - 0.5) + kSlack;
      if (spans_cover(always, x0, x1)) shade = TileShade::Dark;
    }
  }
}

}  // namespace

platform::Rect ShadowTiles::texels(int column, int row) const {
  const int x0 = column * side;
  const int y0 = row * side;
  return {static_cast<float>(x0), static_cast<float>(y0),
          static_cast<float>(std::min(x0 + side, mask.width) - x0),
          static_cast<float>(std::min(y0 + side, mask.height) - y0)};
}

ShadowTiles classify_shadow_tiles(std::span<const MaskQuad> quads, platform::Size mask, int side,
                                  float reach) {
  ShadowTiles tiles;
  tiles.mask = {std::max(mask.width, 1), std::max(mask.height, 1)};
  tiles.side = std::max(side, 1);
  tiles.columns = (tiles.mask.width + tiles.side - 1) / tiles.side;
  tiles.rows = (tiles.mask.height + tiles.side - 1) / tiles.side;
  tiles.shade.assign(static_cast<std::size_t>(tiles.columns) * static_cast<std::size_t>(tiles.rows),
                     TileShade::Lit);
  const double s = tiles.side;
  const double r = std::max(reach, 0.0f);
  const auto mark = [&](int row, int first, int last, TileShade shade) {
    first = std::max(first, 0);
    last = std::min(last, tiles.columns - 1);
    for (int c = first; c <= last; ++c) {
      TileShade& t = tiles.shade[static_cast<std::size_t>(row * tiles.columns + c)];
      if (shade == TileShade::Dark || t == TileShade::Lit) t = shade;
    }
  };

  std::vector<Shape> convex_quads;
  for (const MaskQuad& corners : quads) {
    if (!std::all_of(corners.begin(), corners.end(), [](Point p) { return platform::finite(p); })) {
      // The quad could be drawn anywhere, only ever adding shadow; a dark tile stays dark.
      for (TileShade& t : tiles.shade) {
        if (t == TileShade::Lit) t = TileShade::Edge;
      }
      continue;
    }
    Corners q;
    for (std::size_t i = 0; i < 4; ++i) q[i] = {corners[i].x, corners[i].y};
    const bool convex = strictly_convex(q);
    double top = q[0].y;
    double bottom = q[0].y;
    double left = q[0].x;
    double right = q[0].x;
    for (const Corner p : q) {
      top = std::min(top, p.y);
      bottom = std::max(bottom, p.y);
      left = std::min(left, p.x);
      right = std::max(right, p.x);
    }
    if (convex) convex_quads.push_back({q, top, bottom});
    for (int row = 0; row < tiles.rows; ++row) {
      // The band of mask rows the tiles of this row depend on (unclipped: taps past the mask's
      // edge read its border, which lies inside the band).
      const double ya = row * s - r;
      const double yb = (row + 1) * s + r;
      if (yb < top || ya > bottom) continue;
      Span extent{left, right};
      std::optional<Span> upper;
      std::optional<Span> lower;
      if (convex) {
        upper = chord(q, ya);
        lower = chord(q, yb);
        bool any = false;
        const auto take = [&](double x) {
          extent.lo = any ? std::min(extent.lo, x) : x;
          extent.hi = any ? std::max(extent.hi, x) : x;
          any = true;
        };
        for (const Corner p : q) {
          if (p.y >= ya && p.y <= yb) take(p.x);
        }
        for (const auto& c : {upper, lower}) {
          if (c) {
            take(c->lo);
            take(c->hi);
          }
        }
        if (!any) continue;
      }
      // Tiles whose widened span [c s - r, (c + 1) s + r] meets the extent.
      const int first = clamp_index(std::ceil((extent.lo - r) / s - 1.0), tiles.columns);
      const int last = clamp_index(std::floor((extent.hi + r) / s), tiles.columns);
      // A rectangle lies inside a convex quad when its four corners do: its top and bottom edges
      // within the chords at those heights.
      if (!convex || !upper || !lower) {
        mark(row, first, last, TileShade::Edge);
        continue;
      }
      const double lo = std::max(upper->lo, lower->lo);
      const double hi = std::min(upper->hi, lower->hi);
      const int dark_first = clamp_index(std::ceil((lo + r) / s), tiles.columns);
      const int dark_last = clamp_index(std::floor((hi - r) / s - 1.0), tiles.columns);
      if (dark_first > dark_last) {
        mark(row, first, last, TileShade::Edge);
        continue;
      }
      // The dark run lies inside the extent's: only the tiles on either side of it are edges (a
      // long shadow crosses most of the mask, so marking its whole width twice would cost most).
      mark(row, first, std::min(last, dark_first - 1), TileShade::Edge);
      mark(row, dark_first, dark_last, TileShade::Dark);
      mark(row, std::max(first, dark_last + 1), last, TileShade::Edge);
    }
  }
  join_seams(tiles, convex_quads, r);
  return tiles;
}

}  // namespace tarvex::render
