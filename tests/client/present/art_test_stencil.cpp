#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "client/platform/recording_canvas.hpp"
#include "client/present/stencil.hpp"

namespace tarvex {
namespace {

using platform::OpKind;
using stencil::Bar;

TEST(Stencil, WidthCountsCellsAndGaps) {
  struct Case {
    std::string text;
    float height;
    float width;
  };
  for (const Case& c : {Case{"12:05", 28, 83.4f},  // 4 x (4 + 4 + 1.25 + 4 + 4 + 4 x 0.9)
                        Case{"", 28, 0}, Case{"7", 7, 4}, Case{"/", 14, 5}, Case{":", 7, 1.25f},
                        Case{"A", 7, 4},        // no shape, a digit's room
                        Case{"1 2", 7, 13.8f},  // a space too
                        Case{"\xC3\xA9"
                             "5",
                             7, 8.9f}}) {  // two bytes, one character
    EXPECT_NEAR(stencil::width(c.text, c.height), c.width, 1e-4f) << c.text;
  }
}

TEST(Stencil, SegmentsStopAtTheBridges) {
  struct Case {
    char32_t c;
    std::vector<Bar> bars;
  };
  const Bar a{0, 0, 4, 1.25f};
  const Bar g{0, 2.875f, 4, 4.125f};
  const Bar d{0, 5.75f, 4, 7};
  for (const Case& c :
       {// A top bar and one right-hand bar all the way down, no middle.
        Case{U'7', {a, {2.75f, 1.55f, 4, 7}}},
        // Merged sides between the top and bottom bars.
        Case{U'0', {a, d, {0, 1.55f, 1.25f, 5.45f}, {2.75f, 1.55f, 4, 5.45f}}},
        // Six side pieces around the middle bar.
        Case{U'8',
             {a,
              g,
              d,
              {0, 1.55f, 1.25f, 2.575f},
              {0, 4.425f, 1.25f, 5.45f},
              {2.75f, 1.55f, 4, 2.575f},
              {2.75f, 4.425f, 4, 5.45f}}},
        // No top bar: the upper pieces start at the top; no bottom bar: the lower reach it.
        Case{U'4', {g, {0, 0, 1.25f, 2.575f}, {2.75f, 0, 4, 2.575f}, {2.75f, 4.425f, 4, 7}}},
        Case{U'1', {{1.775f, 0, 3.025f, 7}, {0.175f, 0, 1.475f, 1.25f}}},
        Case{U':', {{0, 1.6f, 1.25f, 2.85f}, {0, 4.2f, 1.25f, 5.45f}}},
        Case{U'/', {{1.6f, 0, 2.5f, 2.6f}, {0.8f, 2.3f, 1.7f, 4.7f}, {0, 4.4f, 0.9f, 7}}},
        Case{U' ', {}}, Case{U'x', {}}}) {
    EXPECT_EQ(stencil::glyph(c.c), c.bars) << static_cast<unsigned>(c.c);
  }
  for (const char32_t c : std::u32string_view(U"235689")) {
    EXPECT_FALSE(stencil::glyph(c).empty());
  }
}

TEST(Stencil, DrawsScaledBarsAndAdvancesPastEmptyCells) {
  platform::RecordingCanvas canvas;
  const platform::Color amber = platform::palette::amber;
  stencil::draw(canvas, "1?7", amber, {10, 20}, 14);  // u = 2
  const auto rects = canvas.of_kind(OpKind::Rect);
  ASSERT_EQ(rects.size(), 4u);
  for (const auto* op : rects) EXPECT_EQ(op->color, amber);
  const auto expect_rect = [](const platform::DrawOp* op, platform::Rect want) {
    EXPECT_NEAR(op->points[0].x, want.x, 1e-4f);
    EXPECT_NEAR(op->points[0].y, want.y, 1e-4f);
    EXPECT_NEAR(op->extent.x, want.w, 1e-4f);
    EXPECT_NEAR(op->extent.y, want.h, 1e-4f);
  };
  expect_rect(rects[0], {10 + 3.55f, 20, 2.5f, 14});
  // The 7 starts two cells on: 2 x 4.9 units each.
  const float x7 = 10 + 2 * 2 * 4.9f;
  expect_rect(rects[2], {x7, 20, 8, 2.5f});
  expect_rect(rects[3], {x7 + 5.5f, 20 + 3.1f, 2.5f, 14 - 3.1f});
  // The measured width ends at the last glyph's right edge.
  EXPECT_NEAR(rects[3]->points[0].x + rects[3]->extent.x - 10, stencil::width("1?7", 14), 1e-4f);
}

}  // namespace
}  // namespace tarvex
