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
    for (int row = 0; row < tiles.rows; ++row) {
      // The band of mask rows the tiles of this row depend on (unclipped: taps past the mask's
      // edge read its border, which lies inside the band).
      const double ya = row * s - r;
      const double yb = (row + 1) * s + r;
      if (yb < top || ya > bottom) continue;
      Span extent{left, right};
      if (convex) {
        bool any = false;
        const auto take = [&](double x) {
          extent.lo = any ? std::min(extent.lo, x) : x;
          extent.hi = any ? std::max(extent.hi, x) : x;
          any = true;
        };
        for (const Corner p : q) {
          if (p.y >= ya && p.y <= yb) take(p.x);
        }
        for (const double y : {ya, yb}) {
          if (const auto c = chord(q, y)) {
            take(c->lo);
            take(c->hi);
          }
        }
        if (!any) continue;
      }
      // Tiles whose widened span [c s - r, (c + 1) s + r] meets the extent.
      mark(row, clamp_index(std::ceil((extent.lo - r) / s - 1.0), tiles.columns),
           clamp_index(std::floor((extent.hi + r) / s), tiles.columns), TileShade::Edge);
      if (!convex) continue;
      // A rectangle lies inside a convex quad when its four corners do: its top and bottom edges
      // within the chords at those heights.
      const auto upper = chord(q, ya);
      const auto lower = chord(q, yb);
      if (!upper || !lower) continue;
      const double lo = std::max(upper->lo, lower->lo);
      const double hi = std::min(upper->hi, lower->hi);
      mark(row, clamp_index(std::ceil((lo + r) / s), tiles.columns),
           clamp_index(std::floor((hi - r) / s - 1.0), tiles.columns), TileShade::Dark);
    }
  }
  return tiles;
}

}  // namespace tarvex::render
