// Blocky seven-segment numbers made of filled rectangles, for the HUD's big figures. Only the
// digits, the colon and the slash have shapes; any other character is an empty cell of a digit's
// width, so a text never reflows when a font lacks a character.
#pragma once

#include "client/platform/canvas.hpp"
#include "client/platform/color.hpp"
#include "client/platform/geometry.hpp"

#include <string_view>
#include <vector>

namespace tarvex::stencil {

// One rectangle of a glyph, in units (a seventh of the text height) from the cell's top-left.
struct Bar {
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
  friend constexpr bool operator==(const Bar&, const Bar&) = default;
};

// The rectangles of a character, in drawing order; empty for characters without a shape.
std::vector<Bar> glyph(char32_t c);
// The width of a character's cell in units, without the gap that follows it.
float glyph_width(char32_t c);

// Draws UTF-8 `text` with its top-left corner at `top_left`, `height` pixels tall.
void draw(platform::Canvas& canvas, std::string_view text, platform::Color color,
          platform::Point top_left, float height);
// The drawn width of `text` at `height`; 0 for the empty text.
float width(std::string_view text, float height);

}  // namespace tarvex::stencil
