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

// The tiles that pass a test, as rectangles: maximal runs along each row, and runs spanning the
// same columns in consecutive rows joined into one. Fewer, larger rectangles cost a software
// rasteriser far less than one per row.
template <class Pred>
std::vector<TileBlock> tile_blocks(const ShadowTiles& tiles, Pred&& wanted) {
  std::vector<TileBlock> blocks;
  std::size_t previous_row = 0;  // where the blocks reaching the row above begin
  for (int r = 0; r < tiles.rows; ++r) {
    const std::size_t this_row = blocks.size();
    for (int c = 0; c < tiles.columns; ++c) {
      if (!wanted(c, r)) continue;
      int last = c;
      while (last + 1 < tiles.columns && wanted(last + 1, r)) ++last;
      bool joined = false;
      for (std::size_t i = previous_row; i < this_row && !joined; ++i) {
        TileBlock& b = blocks[i];
        if (b.last_row == r - 1 && b.first == c && b.last == last) {
          b.last_row = r;
          joined = true;
        }
      }
      if (!joined) blocks.push_back({r, r, c, last});
      c = last;
    }
    // Blocks that reach this row: those begun in it and those extended into it.
    std::size_t keep = previous_row;
    while (keep < this_row && blocks[keep].last_row != r) ++keep;
    previous_row = keep;
  }
  return blocks;
}

}  // namespace tarvex::render
