// The tile classification that lets the shadow blur skip lit tiles and lay dark ones flat. Its
// promise is checked against the mask itself, rasterised here texel by texel: a lit tile has no
// shadow texel within the blur's reach, a dark tile nothing but shadow texels.
#include "client/present/renderer.hpp"
#include "core/rules/sight.hpp"
#include "render_scenes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace tarvex::render {
namespace {

using platform::Point;
using platform::Size;

// Whether a texel centre lies in the quad as the mask fills it: triangles 0-1-2 and 0-2-3,
// either winding, edges included.
bool covered(const MaskQuad& q, Point p) {
  const auto in_triangle = [&](Point a, Point b, Point c) {
    const auto side = [&](Point u, Point v) {
      const auto d = [](float f) { return static_cast<double>(f); };
      return (d(v.x) - d(u.x)) * (d(p.y) - d(u.y)) - (d(v.y) - d(u.y)) * (d(p.x) - d(u.x));
    };
    const double d1 = side(a, b);
    const double d2 = side(b, c);
    const double d3 = side(c, a);
    return (d1 >= 0.0 && d2 >= 0.0 && d3 >= 0.0) || (d1 <= 0.0 && d2 <= 0.0 && d3 <= 0.0);
  };
  return in_triangle(q[0], q[1], q[2]) || in_triangle(q[0], q[2], q[3]);
}

// Checks every tile against the texels its blurred value can read (the outermost tap and the
// texel beyond it, without the classifier's extra margin); returns the shares of lit and dark
// tiles.
std::pair<double, double> check_tiles(const std::vector<MaskQuad>& quads, Size mask) {
  const ShadowTiles tiles = classify_shadow_tiles(quads, mask, kShadowTile, kBlurReach);
  EXPECT_EQ(tiles.columns, (mask.width + kShadowTile - 1) / kShadowTile);
  EXPECT_EQ(tiles.rows, (mask.height + kShadowTile - 1) / kShadowTile);
  const float reach = 3.0f * kTapSpacing + 1.0f;
  int lit = 0;
  int dark = 0;
  for (int row = 0; row < tiles.rows; ++row) {
    for (int column = 0; column < tiles.columns; ++column) {
      const TileShade shade = tiles.at(column, row);
      if (shade == TileShade::Edge) continue;
      (shade == TileShade::Lit ? lit : dark) += 1;
      const platform::Rect t = tiles.texels(column, row);
      // Taps past the mask's edge read its border texels.
      const int x0 = std::max(static_cast<int>(std::floor(t.x - reach)), 0);
      const int x1 = std::min(static_cast<int>(std::ceil(t.x + t.w + reach)), mask.width - 1);
      const int y0 = std::max(static_cast<int>(std::floor(t.y - reach)), 0);
      const int y1 = std::min(static_cast<int>(std::ceil(t.y + t.h + reach)), mask.height - 1);
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          const Point centre{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
          if (centre.x < t.x - reach || centre.x > t.x + t.w + reach || centre.y < t.y - reach ||
              centre.y > t.y + t.h + reach) {
            continue;
          }
          bool shadow = false;
          for (const MaskQuad& q : quads) shadow = shadow || covered(q, centre);
          if (shadow != (shade == TileShade::Dark)) {
            ADD_FAILURE() << "tile " << column << "," << row << " is "
                          << (shade == TileShade::Dark ? "dark" : "lit") << " but texel " << x
                          << "," << y << " is " << (shadow ? "shadow" : "lit");
            return {0.0, 0.0};
          }
        }
      }
    }
  }
  const double all = static_cast<double>(tiles.columns * tiles.rows);
  return {lit / all, dark / all};
}

TEST(ShadowTiles, LitAndDarkTilesReadNothingButLightOrShadow) {
  const Size mask{640, 400};
  constexpr float kFar = 4000.0f;
  const struct {
    std::string name;
    std::vector<MaskQuad> quads;
    double lit;  // at least these shares of the tiles are skipped and laid flat
    double dark;
  } cases[] = {
      {"nothing", {}, 1.0, 0.0},
      {"left half, reaching far past the mask",
       {{Point{-kFar, -kFar}, Point{320.0f, -kFar}, Point{320.0f, kFar}, Point{-kFar, kFar}}},
       0.45,
       0.45},
      {"the other winding, off the texel grid",
       {{Point{-kFar, kFar}, Point{317.3f, kFar}, Point{317.3f, -kFar}, Point{-kFar, -kFar}}},
       0.45,
       0.45},
      {"a slanted wedge from inside the mask",
       {{Point{300.0f, 180.0f}, Point{340.0f, 210.0f}, Point{kFar, 1700.0f}, Point{kFar, -900.0f}}},
       0.4,
       0.1},
      {"a sliver thinner than a tap",
       {{Point{100.0f, 100.0f}, Point{102.0f, 100.0f}, Point{402.0f, 300.0f},
         Point{400.0f, 300.0f}}},
       0.8,
       0.0},
      {"overlapping quads",
       {{Point{0.0f, 0.0f}, Point{200.0f, 0.0f}, Point{200.0f, 200.0f}, Point{0.0f, 200.0f}},
        {Point{150.0f, 150.0f}, Point{400.0f, 150.0f}, Point{400.0f, 400.0f},
         Point{150.0f, 400.0f}}},
       0.3,
       0.2},
      // Shadows of neighbouring edges meet along a slanted seam: nothing between them is lit.
      {"two quads sharing a slanted edge",
       {{Point{-kFar, -kFar}, Point{320.0f, -kFar}, Point{330.0f, kFar}, Point{-kFar, kFar}},
        {Point{320.0f, -kFar}, Point{kFar, -kFar}, Point{kFar, kFar}, Point{330.0f, kFar}}},
       0.0,
       0.99},
      {"two quads a texel and a half apart",
       {{Point{-kFar, -kFar}, Point{320.0f, -kFar}, Point{330.0f, kFar}, Point{-kFar, kFar}},
        {Point{321.5f, -kFar}, Point{kFar, -kFar}, Point{kFar, kFar}, Point{331.5f, kFar}}},
       0.0,
       0.9},
      // A bow tie and a quad with three corners in line are drawn, but never make tiles dark.
      {"a bow tie",
       {{Point{100.0f, 100.0f}, Point{300.0f, 300.0f}, Point{300.0f, 100.0f},
         Point{100.0f, 300.0f}}},
       0.6,
       0.0},
      {"three corners in line",
       {{Point{100.0f, 100.0f}, Point{200.0f, 100.0f}, Point{300.0f, 100.0f},
         Point{200.0f, 300.0f}}},
       0.6,
       0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [lit, dark] = check_tiles(c.quads, mask);
    EXPECT_GE(lit, c.lit);
    EXPECT_GE(dark, c.dark);
  }
}

// The shadows of a real 4 v 4 frame, at an even and an odd mask size.
TEST(ShadowTiles, AMatchFramesShadowsClassifyAsTheMaskDrawsThem) {
  const auto frame = samples::online_frame(0, 0);
  for (const Size window : {Size{1280, 800}, Size{1001, 601}}) {
    const Size mask = shadow_size(window);
    platform::Camera2D into_mask = samples::follow_camera(frame->scene.eye, window);
    std::vector<MaskQuad> quads;
    for (const sight::Quad& q : sight::shadows(frame->scene.pieces, frame->scene.eye)) {
      MaskQuad m;
      for (std::size_t i = 0; i < 4; ++i) m[i] = platform::world_to_screen(into_mask, mask, q[i]);
      quads.push_back(m);
    }
    const auto [lit, dark] = check_tiles(quads, mask);
    EXPECT_GT(lit + dark, 0.5) << window.width;
  }
}

TEST(ShadowTiles, ACornerThatIsNoNumberLeavesNothingLit) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const std::vector<MaskQuad> quads{
      {Point{0.0f, 0.0f}, Point{300.0f, 0.0f}, Point{300.0f, 400.0f}, Point{0.0f, 400.0f}},
      {Point{500.0f, 10.0f}, Point{kNaN, 10.0f}, Point{520.0f, 30.0f}, Point{500.0f, 30.0f}}};
  const ShadowTiles tiles = classify_shadow_tiles(quads, {640, 400}, kShadowTile, kBlurReach);
  int dark = 0;
  for (const TileShade shade : tiles.shade) {
    EXPECT_NE(shade, TileShade::Lit);
    dark += shade == TileShade::Dark ? 1 : 0;
  }
  // The sound quad's inside stays dark: a stray quad can only add shadow.
  EXPECT_GT(dark, 0);
}

// Runs along rows join down the columns: only where the row below has the very same run, or
// wherever it holds the whole run (its other tiles making rectangles of their own).
TEST(ShadowTiles, BlocksJoinRunsAlongRowsThenDownColumns) {
  ShadowTiles tiles;
  tiles.columns = 5;
  tiles.rows = 4;
  using enum TileShade;
  // clang-format off
  tiles.shade = {Edge, Edge, Lit,  Edge, Edge,
                 Edge, Edge, Dark, Edge, Lit,
                 Lit,  Edge, Edge, Edge, Lit,
                 Edge, Edge, Lit,  Edge, Edge};
  // clang-format on
  const struct {
    Joining joining;
    std::vector<std::array<int, 4>> want;  // first and last row, first and last column
  } cases[] = {
      {Joining::SameRuns,
       {{0, 1, 0, 1}, {0, 0, 3, 4}, {1, 1, 3, 3}, {2, 2, 1, 3}, {3, 3, 0, 1}, {3, 3, 3, 4}}},
      {Joining::WithinRuns,
       {{0, 1, 0, 1}, {0, 0, 3, 4}, {1, 3, 3, 3}, {2, 2, 1, 2}, {3, 3, 0, 1}, {3, 3, 4, 4}}},
  };
  for (const auto& c : cases) {
    const auto blocks = tile_blocks(
        tiles, [&](int column, int row) { return tiles.at(column, row) == Edge; }, c.joining);
    std::vector<std::array<int, 4>> got;
    for (const TileBlock& b : blocks) got.push_back({b.first_row, b.last_row, b.first, b.last});
    EXPECT_EQ(got, c.want) << static_cast<int>(c.joining);
  }
}

// Whatever the tiles, either joining covers every wanted tile exactly once and nothing else, and
// joining the same runs only keeps each row of a block a whole run.
TEST(ShadowTiles, BlocksCoverTheWantedTilesOnce) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 2000; ++trial) {
    ShadowTiles tiles;
    tiles.columns = 1 + static_cast<int>(rng() % 12);
    tiles.rows = 1 + static_cast<int>(rng() % 12);
    const auto dense = 1 + rng() % 3;  // in four
    for (int i = 0; i < tiles.columns * tiles.rows; ++i) {
      tiles.shade.push_back(rng() % 4 < dense ? TileShade::Edge : TileShade::Lit);
    }
    const auto wanted = [&](int column, int row) {
      return column >= 0 && column < tiles.columns && tiles.at(column, row) == TileShade::Edge;
    };
    for (const Joining joining : {Joining::SameRuns, Joining::WithinRuns}) {
      std::vector<int> count(tiles.shade.size(), 0);
      for (const TileBlock& b : tile_blocks(tiles, wanted, joining)) {
        for (int row = b.first_row; row <= b.last_row; ++row) {
          for (int c = b.first; c <= b.last; ++c)
            ++count[static_cast<std::size_t>(row * tiles.columns + c)];
          if (joining == Joining::SameRuns) {
            ASSERT_FALSE(wanted(b.first - 1, row) || wanted(b.last + 1, row)) << trial;
          }
        }
      }
      for (int row = 0; row < tiles.rows; ++row) {
        for (int c = 0; c < tiles.columns; ++c) {
          ASSERT_EQ(count[static_cast<std::size_t>(row * tiles.columns + c)],
                    wanted(c, row) ? 1 : 0)
              << trial << ": tile " << c << "," << row;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarvex::render
