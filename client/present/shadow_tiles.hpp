// Where the line-of-sight shadow's blur has work to do. The blurred mask is exactly 0 wherever
// every tap's neighbourhood lies outside the shadow quads and exactly 1 wherever it lies inside
// one, so only the tiles near a shadow edge need the taps: the rest are skipped (lit) or laid
// over in the flat shadow colour (dark), for the same picture.
#pragma once

#include "client/platform/geometry.hpp"

#include <array>
#include <cstddef>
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
// A tile is dark when one quad covers all it reads, or when the quads together cover every texel
// row it reads (the shadows of a piece's neighbouring edges meet along a seam). A quad that is not
// strictly convex, or any corner that is not finite, only ever makes tiles edges, which are
// blurred in full.
ShadowTiles classify_shadow_tiles(std::span<const MaskQuad> quads, platform::Size mask, int side,
                                  float reach);

// A rectangle of tiles, bounds inclusive.
struct TileBlock {
  int first_row = 0;
  int last_row = 0;
  int first = 0;  // column
  int last = 0;   // column
};

// How runs of tiles along rows join into rectangles down the rows below.
enum class Joining : std::uint8_t {
  // Only runs over the very same columns: each row's pixels of a rectangle keep the texture
  // coordinates their own row's rectangle would give them, to the bit.
  SameRuns,
  // Any run the row below holds in full, the rest of that row making rectangles of its own: for
  // flat colours, where a rectangle's shape changes nothing drawn.
  WithinRuns,
};

// The tiles that pass a test, as rectangles: in reading order, each run along a row that no
// earlier rectangle holds, carried down the rows below as `joining` allows. A software rasteriser
// with a multisampled window pays more than twice as much a pixel for a rectangle a tile row tall
// as for a large one, so every row a rectangle goes on down pays.
template <class Pred>
std::vector<TileBlock> tile_blocks(const ShadowTiles& tiles, Pred&& wanted,
                                   Joining joining = Joining::SameRuns) {
  std::vector<TileBlock> blocks;
  struct Run {
    int first = 0;
    int last = 0;
  };
  std::vector<Run> runs;          // this row's, left to right
  std::vector<std::size_t> open;  // the blocks that reach the row above, left to right
  std::vector<std::size_t> next;
  for (int r = 0; r < tiles.rows; ++r) {
    runs.clear();
    for (int c = 0; c < tiles.columns; ++c) {
      if (!wanted(c, r)) continue;
      int last = c;
      while (last + 1 < tiles.columns && wanted(last + 1, r)) ++last;
      runs.push_back({c, last});
      c = last;
    }
    // A block goes on down where a run holds its columns (joining the same runs only: where the
    // run is its columns). The blocks above never share a column, so none takes another's; what
    // each run has left begins blocks of its own.
    next.clear();
    std::size_t o = 0;
    for (const Run& run : runs) {
      int from = run.first;
      for (; o < open.size() && blocks[open[o]].first <= run.last; ++o) {
        const TileBlock b = blocks[open[o]];
        const bool goes_on = joining == Joining::SameRuns
                                 ? b.first == run.first && b.last == run.last
                                 : b.first >= run.first && b.last <= run.last;
        if (!goes_on) continue;
        if (b.first > from) {
          next.push_back(blocks.size());
          blocks.push_back({r, r, from, b.first - 1});
        }
        blocks[open[o]].last_row = r;
        next.push_back(open[o]);
        from = b.last + 1;
      }
      if (from <= run.last) {
        next.push_back(blocks.size());
        blocks.push_back({r, r, from, run.last});
      }
    }
    std::swap(open, next);
  }
  return blocks;
}

}  // namespace tarvex::render
