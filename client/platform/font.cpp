/*
 * Reads TrueType data through stb_truetype and answers glyph, metric and bitmap queries. Loading
 * fills tables of advances and ASCII glyphs, which layout and measuring then read instead of
 * parsing the font again. Widths add up in font units and are scaled once at the end.
 */
#include "client/platform/font.hpp"

#include <stb_truetype.h>

#include <cstdlib>
#include <cstring>

namespace tarvex::embedded {
std::string_view dejavu_sans();
}

namespace tarvex::platform {

Font::Font() : info_(std::make_unique<stbtt_fontinfo>()) {}
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;
// The special members are defined here because deleting info_ needs the complete stbtt_fontinfo.
Font::~Font() = default;

std::expected<Font, std::string> Font::load(std::string_view ttf) {
  Font font;
  const auto* bytes = reinterpret_cast<const unsigned char*>(ttf.data());
  // The stb calls take no length, so the size test has to come first; a TrueType header is 12
  // bytes.
  if (ttf.size() < 12 || stbtt_GetNumberOfFonts(bytes) < 1) {
    return std::unexpected(std::string("the font data is not a TrueType font"));
  }
  const int offset = stbtt_GetFontOffsetForIndex(bytes, 0);
  if (offset < 0 || stbtt_InitFont(font.info_.get(), bytes, offset) == 0) {
    return std::unexpected(std::string("the font data is not a TrueType font"));
  }
  const int glyphs = font.info_->numGlyphs;
  font.advances_.resize(static_cast<std::size_t>(glyphs > 0 ? glyphs : 0));
  for (int g = 0; g < glyphs; ++g) {
    int advance = 0;
    int bearing = 0;
    stbtt_GetGlyphHMetrics(font.info_.get(), g, &advance, &bearing);
    font.advances_[static_cast<std::size_t>(g)] = static_cast<float>(advance);
  }
  int ascent = 0;
  int descent = 0;
  int gap = 0;
  stbtt_GetFontVMetrics(font.info_.get(), &ascent, &descent, &gap);
  font.ascent_ = static_cast<float>(ascent);
  font.descent_ = static_cast<float>(descent);
  // U+FFFD where the font has it, else "?", else the font's own missing-glyph box.
  font.fallback_ = stbtt_FindGlyphIndex(font.info_.get(), 0xFFFD);
  if (font.fallback_ == 0) font.fallback_ = stbtt_FindGlyphIndex(font.info_.get(), '?');
  for (int c = 0; c < 128; ++c) {
    // Glyph 0 means "not in the font"; control characters skip the lookup and take the fallback
    // too.
    const int g = c < 0x20 ? 0 : stbtt_FindGlyphIndex(font.info_.get(), c);
    font.ascii_[static_cast<std::size_t>(c)] = g != 0 ? g : font.fallback_;
  }
  return font;
}

const Font& Font::builtin() {
  static const Font font = [] {
    auto loaded = Font::load(embedded::dejavu_sans());
    // The font is compiled in, so this only fails on a broken build.
    if (!loaded) std::abort();
    return std::move(*loaded);
  }();
  return font;
}

int Font::glyph_for(char32_t c) const {
  if (c < 128) return ascii_[c];
  // Tested before the cast, since a large char32_t may not fit an int.
  if (c > 0x10FFFF) return fallback_;
  const int g = stbtt_FindGlyphIndex(info_.get(), static_cast<int>(c));
  return g != 0 ? g : fallback_;
}

float Font::scale(int size) const {
  return size > 0 ? stbtt_ScaleForMappingEmToPixels(info_.get(), static_cast<float>(size)) : 0.0f;
}

float Font::measure(std::string_view utf8, int size) const {
  float width = 0.0f;
  // Each glyph overwrites the width with its own right end, so the last one leaves the total:
  // advances 1000 and 500 give 1000, then 1500. Empty text stays 0.
  layout(utf8, [&](int glyph, float pen) { width = pen + advance(glyph); });
  return width * scale(size);
}

GlyphBitmap Font::rasterize(int glyph, float scale) const {
  GlyphBitmap bitmap;
  // Written as a negation so that NaN is refused along with zero and negative scales.
  if (!(scale > 0.0f)) return bitmap;
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  stbtt_GetGlyphBitmapBox(info_.get(), glyph, scale, scale, &x0, &y0, &x1, &y1);
  // Glyphs without ink, such as a space, return an empty bitmap.
  if (x1 <= x0 || y1 <= y0) return bitmap;
  bitmap.width = x1 - x0;
  bitmap.height = y1 - y0;
  bitmap.x_offset = x0;
  bitmap.y_offset = y0;
  bitmap.coverage.assign(
      static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height), 0);
  stbtt_MakeGlyphBitmap(info_.get(), bitmap.coverage.data(), bitmap.width, bitmap.height,
                        bitmap.width, scale, scale, glyph);
  return bitmap;
}

}  // namespace tarvex::platform
