// The TrueType font behind all text: metrics shared by every canvas so layout is identical with
// and without a GPU, and glyph bitmaps for the GL canvas's atlas.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct stbtt_fontinfo;

namespace tarvex::platform {

struct GlyphBitmap {
  int width = 0;
  int height = 0;
  int x_offset = 0;  // from the pen position on the baseline to the bitmap's top-left
  int y_offset = 0;
  std::vector<std::uint8_t> coverage;  // width * height bytes, top row first
};

class Font {
 public:
  // `ttf` must outlive the font.
  static std::expected<Font, std::string> load(std::string_view ttf);
  // DejaVu Sans, compiled into the program; loaded on first use, never changed afterwards.
  static const Font& builtin();

  Font(Font&&) noexcept;
  Font& operator=(Font&&) noexcept;
  ~Font();

  // The glyph drawn for a character: the replacement glyph when the font lacks it.
  int glyph_for(char32_t c) const;
  // Font units to pixels at a whole-pixel size (the size is the em square's height).
  float scale(int size) const;
  // Advance of a glyph in font units.
  float advance(int glyph) const {
    return glyph >= 0 && static_cast<std::size_t>(glyph) < advances_.size()
               ? advances_[static_cast<std::size_t>(glyph)]
               : 0.0f;
  }
  // Ascent and descent (negative) in font units.
  float ascent() const { return ascent_; }
  float descent() const { return descent_; }

  // Calls f(glyph, pen) for each character with the pen in font units from the text's start.
  template <class F>
  void layout(std::string_view utf8, F&& f) const;
  float measure(std::string_view utf8, int size) const;

  GlyphBitmap rasterize(int glyph, float scale) const;

 private:
  Font();
  std::unique_ptr<stbtt_fontinfo> info_;
  std::vector<float> advances_;
  std::array<int, 128> ascii_{};
  int fallback_ = 0;
  float ascent_ = 0.0f;
  float descent_ = 0.0f;
};

}  // namespace tarvex::platform

#include "core/notation/utf8.hpp"

template <class F>
void tarvex::platform::Font::layout(std::string_view utf8, F&& f) const {
  float pen = 0.0f;
  for (std::size_t i = 0; i < utf8.size();) {
    const int glyph = glyph_for(utf8::next(utf8, i, utf8::Malformed::WholeSequence));
    f(glyph, pen);
    pen += advance(glyph);
  }
}
