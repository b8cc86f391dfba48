// Rasterised glyphs packed into RGBA pages: one glyph cache per font size, all sizes sharing
// pages so text of several sizes and plain shapes draw from one texture without a flush.
// Each page keeps a white corner that shapes sample.
#pragma once

#include "client/platform/font.hpp"

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace tarvex::platform {

struct AtlasGlyph {
  int page = 0;
  float u0 = 0.0f, v0 = 0.0f, u1 = 0.0f, v1 = 0.0f;
  int x_offset = 0;  // bitmap placement from the pen on the baseline, in raster pixels
  int y_offset = 0;
  int width = 0;  // 0: a glyph without ink (a blank)
  int height = 0;
};

struct AtlasPage {
  std::vector<std::uint8_t> rgba;  // kPageSize squared, white with coverage in alpha
  int dirty_top = 0;               // rows [dirty_top, dirty_bottom) changed since the last upload
  int dirty_bottom = 0;
};

class GlyphAtlas {
 public:
  static constexpr int kPageSize = 1024;
  static constexpr int kMaxPages = 4;
  // Larger text is drawn from glyphs of this size, scaled: a 65535-pixel number stays cheap.
  static constexpr int kMaxRasterSize = 256;

  explicit GlyphAtlas(const Font& font);

  // Called before the pages are wiped for room; whoever holds vertices into them draws first.
  void on_reset(std::function<void()> f) { before_reset_ = std::move(f); }

  // The glyph rasterised at `raster_size` (1..kMaxRasterSize), packed on first use.
  const AtlasGlyph& glyph(int raster_size, int glyph);

  const std::vector<AtlasPage>& pages() const { return pages_; }
  void mark_uploaded(std::size_t page);
  // Texture coordinate of a page's white corner.
  static constexpr float kWhiteUv = 1.0f / static_cast<float>(kPageSize);
  std::size_t cached_glyphs() const { return cache_.size(); }

 private:
  bool place(int w, int h, int& page, int& x, int& y);
  void add_page();
  void reset();

  const Font& font_;
  std::vector<AtlasPage> pages_;
  std::unordered_map<std::uint64_t, AtlasGlyph> cache_;
  int shelf_x_ = 0;
  int shelf_y_ = 0;
  int shelf_height_ = 0;
  std::function<void()> before_reset_;
};

}  // namespace tarvex::platform
