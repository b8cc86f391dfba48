/*
 * Checks the built-in font's metrics, glyph lookup and rasteriser, then the rewriting of shader
 * text for another dialect. The font calls build on each other: glyph_for turns a code point into
 * a glyph index, scale turns a pixel size into a factor, and rasterize needs both. The shader test
 * compares plain strings, so it needs no graphics context.
 */
#include "client/platform/font.hpp"
#include "client/platform/shader_source.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::platform {
namespace {

TEST(Font, MeasuresAdvancesLinearlyInSize) {
  const Font& font = Font::builtin();
  EXPECT_EQ(font.measure("", 30), 0.0f);
  EXPECT_EQ(font.measure("abc", 0), 0.0f);
  const float w30 = font.measure("Resume", 30);
  const float w60 = font.measure("Resume", 60);
  // Loose bounds catch a wrong unit or scale without pinning the exact metrics.
  EXPECT_GT(w30, 40.0f);
  EXPECT_LT(w30, 150.0f);
  EXPECT_NEAR(w60, 2.0f * w30, 1e-3f);
  // Widths add up character by character: no kerning, no hidden spacing.
  EXPECT_NEAR(font.measure("Re", 30) + font.measure("sume", 30), w30, 1e-3f);
}

TEST(Font, CharactersTheFontLacksUseTheReplacementGlyph) {
  const Font& font = Font::builtin();
  const int fallback = font.glyph_for(0xFFFD);
  // Glyph 0 is TrueType's missing-glyph slot, so this shows that the font really has U+FFFD.
  EXPECT_NE(fallback, 0);
  EXPECT_EQ(font.glyph_for(0x4E2D), fallback);    // no CJK in DejaVu Sans
  EXPECT_EQ(font.glyph_for(0x10FFFD), fallback);  // private use
  EXPECT_EQ(font.glyph_for(0x110000), fallback);
  EXPECT_EQ(font.glyph_for(1), fallback);
  EXPECT_NE(font.glyph_for('A'), fallback);
  // The UTF-8 bytes of U+4E2D and U+FFFD: measuring takes the same fallback as glyph_for.
  EXPECT_NEAR(font.measure("\xe4\xb8\xad", 20), font.measure("\xef\xbf\xbd", 20), 1e-4f);
  // 0xFF cannot occur in UTF-8, yet it still takes up room.
  EXPECT_GT(font.measure("\xff", 20), 0.0f);
}

TEST(Font, RasterisesInkAboveTheBaseline) {
  const Font& font = Font::builtin();
  const GlyphBitmap h = font.rasterize(font.glyph_for('H'), font.scale(32));
  ASSERT_GT(h.width, 0);
  EXPECT_LT(h.y_offset, 0);                  // starts above the baseline
  EXPECT_NEAR(h.y_offset + h.height, 0, 1);  // and sits on it
  EXPECT_TRUE(font.rasterize(font.glyph_for(' '), font.scale(32)).coverage.empty());
}

TEST(ShaderSource, DesktopDialectDropsPrecisionAndVersion) {
  const std::string fragment =
      "#version 100\nprecision mediump float;\nvarying lowp vec2 uv;\n"
      "void main() { gl_FragColor = vec4(uv, 0.0, 1.0); }\n";
  EXPECT_EQ(adapt_shader(fragment, ShaderDialect::Es100), fragment);
  const std::string desktop = adapt_shader(fragment, ShaderDialect::Desktop120);
  EXPECT_TRUE(desktop.starts_with("#version 120\n"));
  EXPECT_EQ(desktop.find("#version 100"), std::string::npos);
  EXPECT_EQ(desktop.find("precision"), std::string::npos);
  // The qualifier stays in declarations and is covered by a macro, while the precision statement
  // goes.
  EXPECT_NE(desktop.find("#define lowp"), std::string::npos);
  EXPECT_NE(desktop.find("varying lowp vec2 uv;"), std::string::npos);
  // A text without a version line still gets one, first.
  EXPECT_TRUE(adapt_shader("void main() {}\n", ShaderDialect::Desktop120).starts_with("#version"));
}

}  // namespace
}  // namespace tarvex::platform
