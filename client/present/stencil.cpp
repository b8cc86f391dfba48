#include "client/present/stencil.hpp"

#include "core/notation/utf8.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvex::stencil {

namespace {

constexpr float kDigitWidth = 4.0f;
constexpr float kGap = 0.9f;
constexpr float kThick = 1.25f;  // bar thickness

// A is the top bar, G the middle and D the bottom; F and E are the left side's upper and lower
// halves, B and C the right side's.
enum Segment : std::uint8_t { A = 1, B = 2, C = 4, D = 8, E = 16, F = 32, G = 64 };

// A glyph without heap storage: the HUD draws a few dozen characters every frame.
struct Shape {
  // Seven is the most a shape needs: an 8 has three horizontal bars and four side pieces. add
  // checks no bound.
  std::array<Bar, 7> bars{};
  std::size_t count = 0;
  void add(Bar bar) { bars[count++] = bar; }
};

std::uint8_t segments_of(char32_t c) {
  switch (c) {
    case U'0':
      return A | B | C | D | E | F;
    case U'2':
      return A | B | D | E | G;
    case U'3':
      return A | B | C | D | G;
    case U'4':
      return B | C | F | G;
    case U'5':
      return A | C | D | F | G;
    case U'6':
      return A | C | D | E | F | G;
    case U'7':
      return A | B | C;
    case U'8':
      return A | B | C | D | E | F | G;
    case U'9':
      return A | B | C | D | F | G;
    default:
      return 0;
  }
}

// One vertical side (x0..x1) with its upper and lower segments. The side bars stop short of the
// horizontal bars they meet, leaving the stencil's bridges; without a middle bar the two halves
// join into one.
void add_side(Shape& shape, std::uint8_t lit, std::uint8_t upper, std::uint8_t lower, float x0) {
  const bool has_upper = (lit & upper) != 0;
  const bool has_lower = (lit & lower) != 0;
  const float x1 = x0 + kThick;
  // The top bar ends at 1.25 and the bottom one starts at 5.75, so each bridge is 0.3 units.
  const float top = (lit & A) != 0 ? 1.55f : 0.0f;
  const float bottom = (lit & D) != 0 ? 5.45f : 7.0f;
  const bool middle = (lit & G) != 0;
  const float upper_end = middle ? 2.575f : 3.5f;
  const float lower_start = middle ? 4.425f : 3.5f;
  // A 0 gets sides from 1.55 to 5.45; the right side of a 7 runs on to 7.0, having no bottom bar.
  if (!middle && has_upper && has_lower) {
    shape.add({x0, top, x1, bottom});
    return;
  }
  if (has_upper) shape.add({x0, top, x1, upper_end});
  if (has_lower) shape.add({x0, lower_start, x1, bottom});
}

Shape shape_of(char32_t c) {
  Shape shape;
  switch (c) {
    case U'1':
      shape.add({1.775f, 0.0f, 3.025f, 7.0f});
      shape.add({0.175f, 0.0f, 1.475f, 1.25f});
      return shape;
    case U':':
      shape.add({0.0f, 1.6f, 1.25f, 2.85f});
      shape.add({0.0f, 4.2f, 1.25f, 5.45f});
      return shape;
    case U'/':
      shape.add({1.6f, 0.0f, 2.5f, 2.6f});
      shape.add({0.8f, 2.3f, 1.7f, 4.7f});
      shape.add({0.0f, 4.4f, 0.9f, 7.0f});
      return shape;
    default:
      break;
  }
  // A character without segments gives 0, so no test below adds a bar and the shape stays empty.
  const std::uint8_t lit = segments_of(c);
  if ((lit & A) != 0) shape.add({0.0f, 0.0f, kDigitWidth, 1.25f});
  if ((lit & G) != 0) shape.add({0.0f, 2.875f, kDigitWidth, 4.125f});
  if ((lit & D) != 0) shape.add({0.0f, 5.75f, kDigitWidth, 7.0f});
  add_side(shape, lit, F, E, 0.0f);
  add_side(shape, lit, B, C, kDigitWidth - kThick);
  return shape;
}

}  // namespace

std::vector<Bar> glyph(char32_t c) {
  const Shape shape = shape_of(c);
  return {shape.bars.begin(), shape.bars.begin() + static_cast<std::ptrdiff_t>(shape.count)};
}

// These widths match the right edges of the bars in shape_of; change both together.
float glyph_width(char32_t c) {
  switch (c) {
    case U':':
      return 1.25f;
    case U'/':
      return 2.5f;
    default:
      return kDigitWidth;
  }
}

void draw(platform::Canvas& canvas, std::string_view text, platform::Color color,
          platform::Point top_left, float height) {
  const float u = height / 7.0f;
  float x = top_left.x;
  for (std::size_t i = 0; i < text.size();) {
    // next moves i past the character it decodes, which is what advances the loop.
    const char32_t c = utf8::next(text, i, utf8::Malformed::WholeSequence);
    const Shape shape = shape_of(c);
    for (std::size_t b = 0; b < shape.count; ++b) {
      const Bar& bar = shape.bars[b];
      canvas.fill_rect(
          {x + u * bar.x0, top_left.y + u * bar.y0, u * (bar.x1 - bar.x0), u * (bar.y1 - bar.y0)},
          color);
    }
    x += u * (glyph_width(c) + kGap);
  }
}

float width(std::string_view text, float height) {
  float units = 0.0f;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    units += glyph_width(utf8::next(text, i, utf8::Malformed::WholeSequence));
    ++count;
  }
  if (count == 0) return 0.0f;
  // The gap counts only between characters: two digits at height 70 measure 10 * (8 + 0.9) = 89.
  return height / 7.0f * (units + kGap * static_cast<float>(count - 1));
}

}  // namespace tarvex::stencil
