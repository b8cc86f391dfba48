// Where the line-of-sight shadow's blur has work to do. The blurred mask is exactly 0 wherever
// every tap's neighbourhood lies outside the shadow quads and exactly 1 wherever it lies inside
// one, so only the tiles near a shadow edge need the taps: the rest are skipped (lit) or laid
// over in the flat shadow colour (dark), for the same picture.
#pragma once

#include "client/platform/geometry.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvex::render {

enum class TileShade : std::uint8_t { Lit, Dark, Edge };

// Square tiles of the mask, row-major from its top-left corner; the last column and row may be
// cut short by the mask's edge.
struct ShadowTiles {
  platform::Size mask;
  int side = 1;  // mask texels
  int columns = 0;
  int rows = 0;
  std::vector<TileShade> shade;

  TileShade at(int column, int row) const {
    return shade[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                 static_cast<std::size_t>(column)];
  }
  // The tile's part of the mask, in mask texels.
  platform::Rect texels(int column, int row) const;
};

using MaskQuad = std::array<platform::Point, 4>;

// Classifies the tiles of a mask filled with `quads` (corners in mask texels, each quad drawn as
// the triangles 0-1-2 and 0-2-3). `reach` is how far, in texels, the blurred value at a point
// depends on the mask: a tile is lit or dark only when everything within `reach` of it is.
// A quad that is not strictly convex, or any corner that is not finite, only ever makes tiles
// edges, which are blurred in full.
ShadowTiles classify_shadow_tiles(std::span<const MaskQuad> quads, platform::Size mask, int side,
                                  float reach);

// Maximal runs of tiles along one row that share a test.
struct TileRun {
  int row = 0;
  int first = 0;  // column
  int last = 0;   // column, inclusive
};
template <class Pred>
std::vector<TileRun> tile_runs(const ShadowTiles& tiles, Pred&& wanted) {
  std::vector<TileRun> runs;
  for (int r = 0; r < tiles.rows; ++r) {
    for (int c = 0; c < tiles.columns; ++c) {
      if (!wanted(c, r)) continue;
      if (!runs.empty() && runs.back().row == r && runs.back().last == c - 1) {
        runs.back().last = c;
      } else {
        runs.push_back({r, c, c});
      }
    }
  }
  return runs;
}

}  // namespace tarvex::render
