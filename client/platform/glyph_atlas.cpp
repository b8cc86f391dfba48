/*
 * Packs rasterised glyphs into square RGBA pages, left to right on shelves stacked downwards. A
 * request goes to the cache first; on a miss the glyph is rasterised, given a place, copied into
 * the page's alpha and its rows marked dirty for the next upload. Only the last page takes new
 * glyphs. When the last allowed page is full, everything is wiped and packing starts again.
 */
#include "client/platform/glyph_atlas.hpp"

#include <algorithm>

namespace tarvex::platform {

namespace {
// One free texel right of and below each glyph keeps bilinear sampling from reaching its
// neighbour.
constexpr int kPadding = 1;
// Shapes sample at 1/1024, the point where texels 0 and 1 meet, so all four bilinear taps land in
// white.
constexpr int kWhiteCorner = 4;  // 4 x 4 white texels at each page's top-left
constexpr auto kPageBytes = static_cast<std::size_t>(GlyphAtlas::kPageSize) *
                            static_cast<std::size_t>(GlyphAtlas::kPageSize) * 4u;

std::size_t offset_of(int x, int y) {
  return (static_cast<std::size_t>(y) * static_cast<std::size_t>(GlyphAtlas::kPageSize) +
          static_cast<std::size_t>(x)) *
         4u;
}
}  // namespace

GlyphAtlas::GlyphAtlas(const Font& font) : font_(font) {
  add_page();
}

void GlyphAtlas::add_page() {
  AtlasPage page;
  page.rgba.assign(kPageBytes, 0);
  // Transparent white everywhere, so bilinear taps at a glyph's edge never pull in black.
  for (std::size_t i = 0; i < kPageBytes; i += 4) {
    page.rgba[i] = page.rgba[i + 1] = page.rgba[i + 2] = 255;
  }
  for (int y = 0; y < kWhiteCorner; ++y) {
    for (int x = 0; x < kWhiteCorner; ++x) page.rgba[offset_of(x, y) + 3] = 255;
  }
  page.dirty_top = 0;
  // The whole page starts dirty, since the GPU has no copy of it yet.
  page.dirty_bottom = kPageSize;
  pages_.push_back(std::move(page));
  shelf_x_ = kWhiteCorner + kPadding;
  shelf_y_ = 0;
  shelf_height_ = kWhiteCorner;
}

void GlyphAtlas::reset() {
  // Has to run before the wipe: vertices still waiting to be drawn refer to the old pages.
  if (before_reset_) before_reset_();
  pages_.clear();
  cache_.clear();
  add_page();
}

void GlyphAtlas::mark_uploaded(std::size_t page) {
  if (page < pages_.size()) pages_[page].dirty_top = pages_[page].dirty_bottom = 0;
}

bool GlyphAtlas::place(int w, int h, int& page, int& x, int& y) {
  if (w + kPadding > kPageSize || h + kPadding > kPageSize) return false;
  // With shelf_x_ at 1010, a 20-wide glyph needs 1031 columns, so a new shelf opens; below a first
  // shelf 18 high it starts at row 19.
  if (shelf_x_ + w + kPadding > kPageSize) {
    shelf_y_ += shelf_height_ + kPadding;
    shelf_x_ = 0;
    shelf_height_ = 0;
  }
  if (shelf_y_ + h + kPadding > kPageSize) {
    if (static_cast<int>(pages_.size()) >= kMaxPages) return false;
    add_page();
    shelf_x_ = 0;
    // Starts below the white corner, which column 0 would otherwise overwrite.
    shelf_y_ = kWhiteCorner + kPadding;
  }
  page = static_cast<int>(pages_.size()) - 1;
  x = shelf_x_;
  y = shelf_y_;
  shelf_x_ += w + kPadding;
  shelf_height_ = std::max(shelf_height_, h);
  return true;
}

// The reference stays valid while the cache grows, but a later call that resets the atlas ends it.
const AtlasGlyph& GlyphAtlas::glyph(int raster_size, int glyph) {
  raster_size = std::clamp(raster_size, 1, kMaxRasterSize);
  // Size in the high half, glyph in the low: size 32 and glyph 5 give 0x2000000005. The 32-bit
  // cast keeps a negative glyph from spilling into the size.
  const std::uint64_t key =
      (static_cast<std::uint64_t>(raster_size) << 32u) | static_cast<std::uint32_t>(glyph);
  if (const auto it = cache_.find(key); it != cache_.end()) return it->second;

  const GlyphBitmap bitmap = font_.rasterize(glyph, font_.scale(raster_size));
  AtlasGlyph entry;
  entry.x_offset = bitmap.x_offset;
  entry.y_offset = bitmap.y_offset;
  if (bitmap.width > 0 && bitmap.height > 0) {
    int page = 0;
    int x = 0;
    int y = 0;
    if (!place(bitmap.width, bitmap.height, page, x, y)) {
      reset();
      // Cached with width 0, like a blank, so later calls neither rasterise it nor reset again.
      if (!place(bitmap.width, bitmap.height, page, x, y)) return cache_[key] = entry;
    }
    AtlasPage& target = pages_[static_cast<std::size_t>(page)];
    for (int row = 0; row < bitmap.height; ++row) {
      for (int col = 0; col < bitmap.width; ++col) {
        target.rgba[offset_of(x + col, y + row) + 3] =
            bitmap.coverage[static_cast<std::size_t>(row * bitmap.width + col)];
      }
    }
    // An empty range is replaced, not merged: its zeros would stretch the upload up to row 0.
    if (target.dirty_bottom <= target.dirty_top) {
      target.dirty_top = y;
      target.dirty_bottom = y + bitmap.height;
    } else {
      target.dirty_top = std::min(target.dirty_top, y);
      target.dirty_bottom = std::max(target.dirty_bottom, y + bitmap.height);
    }
    constexpr float inv = 1.0f / static_cast<float>(kPageSize);
    entry.page = page;
    entry.width = bitmap.width;
    entry.height = bitmap.height;
    entry.u0 = static_cast<float>(x) * inv;
    entry.v0 = static_cast<float>(y) * inv;
    entry.u1 = static_cast<float>(x + bitmap.width) * inv;
    entry.v1 = static_cast<float>(y + bitmap.height) * inv;
  }
  return cache_[key] = entry;
}

}  // namespace tarvex::platform
