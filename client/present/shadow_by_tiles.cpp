// The separable blur by tiles, as a software rasteriser gets it: what lies under each tile of the
// mask, the across pass into the intermediate rows the edge tiles read, and the overlay's parts
// (the edge tiles blurred, the dark ones laid flat or written in their shadowed colour, and the
// backdrop that lays the most of them).
#include "client/present/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <utility>

namespace tarvex {

using platform::Camera2D;
using platform::Canvas;
using platform::Rect;
using platform::Size;
using render::TileBlock;
using render::TileShade;

namespace {

double area(Rect r) {
  return static_cast<double>(r.w) * static_cast<double>(r.h);
}

std::size_t tile_index(const render::ShadowTiles& tiles, int column, int row) {
  return static_cast<std::size_t>(row) * static_cast<std::size_t>(tiles.columns) +
         static_cast<std::size_t>(column);
}

// Where the tiles' mask texels fall on the window (and so on the intermediate target's columns,
// which are the window's).
struct TileLayout {
  Size window;
  Size mask;
  int side = 1;

  // Window columns and rows of a mask texel boundary; two neighbouring tiles get the very same
  // pixel position for the boundary they share, so no window pixel is blended twice or missed.
  float across_px(int texel) const {
    return static_cast<float>(static_cast<double>(texel) * window.width / mask.width);
  }
  float down_px(int texel) const {
    return static_cast<float>(static_cast<double>(texel) * window.height / mask.height);
  }
  int right(int column) const { return std::min((column + 1) * side, mask.width); }
  int bottom(int row) const { return std::min((row + 1) * side, mask.height); }
  // A block's mask rows, and its pixels on the window.
  std::pair<float, float> rows(const TileBlock& b) const {
    const int top = b.first_row * side;
    return {static_cast<float>(top), static_cast<float>(bottom(b.last_row) - top)};
  }
  Rect on_window(const TileBlock& b) const {
    const float x0 = across_px(b.first * side);
    const float y0 = down_px(b.first_row * side);
    return {x0, y0, across_px(right(b.last)) - x0, down_px(bottom(b.last_row)) - y0};
  }
  double pixels(std::span<const TileBlock> blocks) const {
    double sum = 0.0;
    for (const TileBlock& b : blocks) sum += area(on_window(b));
    return sum;
  }
};

}  // namespace

void Renderer::survey_tiles(const Scene& scene, std::span<const Particle> particles,
                            const Camera2D& into_mask, Beneath beneath) {
  const render::ShadowTiles& tiles = tiles_;
  under_.assign(tiles.shade.size(), Under::Mixed);
  ground_.assign(tiles.shade.size(), Under::Mixed);
  if (beneath == Beneath::Nothing) return;
  const Canvas& canvas = *canvas_;
  const double side = tiles.side;
  // A world rectangle in mask texels, a texel wider all round for the rasteriser's rounding.
  const auto in_texels = [&](Vec2 lo, Vec2 hi) -> std::optional<platform::Rect> {
    const platform::Point a = canvas.world_to_screen(into_mask, {lo.x, lo.z});
    const platform::Point b = canvas.world_to_screen(into_mask, {hi.x, hi.z});
    if (!platform::finite(a) || !platform::finite(b)) return std::nullopt;
    const float x0 = std::min(a.x, b.x) - 1.0f;
    const float y0 = std::min(a.y, b.y) - 1.0f;
    return platform::Rect{x0, y0, std::max(a.x, b.x) + 1.0f - x0, std::max(a.y, b.y) + 1.0f - y0};
  };
  const auto tile_of_texel = [&](double texel, int count) {
    return static_cast<int>(std::clamp(std::floor(texel / side), 0.0, count - 1.0));
  };
  const Vec2 half = scene.half_size;
  const auto floor = in_texels({-half.x, -half.z}, {half.x, half.z});
  if (!floor) return;
  // Floor first: tiles wholly on it or wholly off it (a texel clear of its edge either way) hold
  // one colour until shapes say otherwise.
  const platform::Rect on{floor->x + 2.0f, floor->y + 2.0f, floor->w - 4.0f, floor->h - 4.0f};
  const platform::Rect& near = *floor;
  for (int r = 0; r < tiles.rows; ++r) {
    for (int c = 0; c < tiles.columns; ++c) {
      const platform::Rect t = tiles.texels(c, r);
      Under& under = under_[tile_index(tiles, c, r)];
      if (t.x >= on.x && t.y >= on.y && t.x + t.w <= on.x + on.w && t.y + t.h <= on.y + on.h) {
        under = Under::Floor;
      } else if (t.x >= near.x + near.w || t.y >= near.y + near.h || t.x + t.w <= near.x ||
                 t.y + t.h <= near.y) {
        under = Under::Clear;
      }
    }
  }
  ground_ = under_;
  bool everywhere = false;
  const auto cover = [&](Vec2 lo, Vec2 hi) {
    const auto r = in_texels(lo, hi);
    // Something the canvas draws may still lie beyond what a float can say; it could be anywhere.
    if (!r) {
      everywhere = true;
      return;
    }
    for (int row = tile_of_texel(r->y, tiles.rows); row <= tile_of_texel(r->y + r->h, tiles.rows);
         ++row) {
      for (int c = tile_of_texel(r->x, tiles.columns);
           c <= tile_of_texel(r->x + r->w, tiles.columns); ++c) {
        under_[tile_index(tiles, c, row)] = Under::Mixed;
      }
    }
  };
  const auto around = [&](Vec2 centre, float reach) {
    cover(centre - Vec2{reach, reach}, centre + Vec2{reach, reach});
  };
  // What the frame draws before the shadow: pieces with their outlines, enemies with shove,
  // health bar and the longest barrel, bullets and particles.
  for (const Piece& piece : scene.pieces) {
    const auto corners = piece.footprint();
    Vec2 lo = corners[0];
    Vec2 hi = corners[0];
    for (const Vec2 p : corners) {
      lo = {std::min(lo.x, p.x), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.z, p.z)};
    }
    cover(lo - Vec2{0.1f, 0.1f}, hi + Vec2{0.1f, 0.1f});
  }
  for (const Body& body : scene.bodies) {
    if (body.relation == Relation::Enemy) around(body.position, 1.6f);
  }
  for (const SceneBullet& bullet : scene.bullets) {
    const Vec2 tail = bullet.position - bullet.direction * 1.2f;
    cover({std::min(tail.x, bullet.position.x) - 0.1f, std::min(tail.z, bullet.position.z) - 0.1f},
          {std::max(tail.x, bullet.position.x) + 0.1f, std::max(tail.z, bullet.position.z) + 0.1f});
  }
  for (const Particle& particle : particles) around(particle.position, 0.1f);
  if (everywhere) under_.assign(under_.size(), Under::Mixed);
}

void Renderer::blur_by_tiles(Size mask) {
  work_ = {};
  work_.tap_reads = reads() == Reads::ByTexel ? 2.0 : 1.0;
  blur_across_tiles(mask);
  queue_edge_tiles(mask);
  // Flat colours, so rectangles of any shape draw the same.
  const auto dark_clear = render::tile_blocks(
      tiles_, [&](int c, int r) { return dark_over_clear(c, r); }, render::Joining::WithinRuns);
  queue_dark_tiles(mask, dark_clear, choose_backdrop(mask, dark_clear));
}

bool Renderer::dark_over_clear(int column, int row) const {
  return tiles_.at(column, row) == TileShade::Dark &&
         under_[tile_index(tiles_, column, row)] == Under::Clear;
}

void Renderer::blur_across_tiles(Size mask) {
  Canvas& canvas = *canvas_;
  const render::ShadowTiles& tiles = tiles_;
  const TileLayout layout{canvas.screen_size(), mask, tiles.side};
  // Every intermediate texel the down pass reads: the edge tiles' own rows and those within reach
  // above and below, a column wider on each side for linear filtering. The rest of the
  // intermediate keeps older values that nothing reads, so it needs no clear.
  const int near = static_cast<int>(std::ceil(render::kBlurReach / static_cast<float>(tiles.side)));
  const auto feeds_an_edge = [&](int column, int row) {
    for (int r = std::max(row - near, 0); r <= std::min(row + near, tiles.rows - 1); ++r) {
      if (tiles.at(column, r) == TileShade::Edge) return true;
    }
    return false;
  };
  const auto blocks = render::tile_blocks(tiles, feeds_an_edge);
  if (blocks.empty()) return;
  const Size across = canvas.render_target_size(across_target_->id());
  const float to_mask = static_cast<float>(mask.width) / static_cast<float>(across.width);
  Camera2D into_across = Camera2D::pixels(across);
  into_across.render_target = across_target_->id();
  canvas.set_camera(into_across);
  set_taps(*materials_.across, Axis::Across);
  canvas.use_material(*materials_.across);
  for (const TileBlock& block : blocks) {
    Rect dest = layout.on_window(block);
    std::tie(dest.y, dest.h) = layout.rows(block);
    const float x1 = std::min(dest.x + dest.w + 1.0f, static_cast<float>(across.width));
    dest.x = std::max(dest.x - 1.0f, 0.0f);
    dest.w = x1 - dest.x;
    work_.across += area(dest);
    canvas.draw_render_target_part(target_.id(),
                                   {dest.x * to_mask, dest.y, dest.w * to_mask, dest.h}, dest,
                                   platform::palette::white);
  }
}

void Renderer::queue_edge_tiles(Size mask) {
  const render::ShadowTiles& tiles = tiles_;
  const TileLayout layout{canvas_->screen_size(), mask, tiles.side};
  // The window's part comes later, in its place among the frame's layers.
  const auto edges = render::tile_blocks(
      tiles, [&](int column, int row) { return tiles.at(column, row) == TileShade::Edge; });
  for (const TileBlock& block : edges) {
    const Rect dest = layout.on_window(block);
    work_.down += area(dest);
    const auto [top, height] = layout.rows(block);
    down_parts_.push_back({{dest.x, top, dest.w, height}, dest});
  }
}

Renderer::OffFloor Renderer::choose_backdrop(Size mask, std::span<const TileBlock> dark_clear) {
  // Without a dark tile off the floor there is nothing to weigh.
  if (dark_clear.empty()) return OffFloor::Clear;
  const TileLayout layout{canvas_->screen_size(), mask, tiles_.side};
  // Off the floor, the window may rather be cleared to the shadowed clear colour, with the clear
  // colour laid back on the tiles not wholly in shadow and not wholly under the floor: whichever
  // writes fewer pixels.
  const auto lit_clear = render::tile_blocks(
      tiles_,
      [&](int column, int row) {
        return ground_[tile_index(tiles_, column, row)] != Under::Floor &&
               !dark_over_clear(column, row);
      },
      render::Joining::WithinRuns);
  if (!(layout.pixels(dark_clear) > layout.pixels(lit_clear))) return OffFloor::Clear;
  backdrop_ = render::kDarkClear;
  for (const TileBlock& block : lit_clear) light_parts_.push_back(layout.on_window(block));
  return OffFloor::Dark;
}

void Renderer::queue_dark_tiles(Size mask, std::span<const TileBlock> dark_clear,
                                OffFloor off_floor) {
  const render::ShadowTiles& tiles = tiles_;
  const TileLayout layout{canvas_->screen_size(), mask, tiles.side};
  // Dark tiles over one colour alone take its shadowed colour outright: no blending, which a
  // software rasteriser does for every sample of a multisampled window.
  const auto queue = [&](Under kind, std::span<const TileBlock> dark) {
    for (const TileBlock& block : dark) {
      const Rect r = layout.on_window(block);
      work_.flat += area(r);
      if (kind == Under::Mixed) {
        flat_parts_.push_back(r);
        continue;
      }
      work_.bare += area(r);
      if (kind == Under::Clear && off_floor == OffFloor::Dark) continue;  // the clear lays it
      written_parts_.emplace_back(r,
                                  kind == Under::Floor ? render::kDarkFloor : render::kDarkClear);
    }
  };
  for (const Under kind : {Under::Mixed, Under::Floor}) {
    queue(kind, render::tile_blocks(
                    tiles,
                    [&](int column, int row) {
                      return tiles.at(column, row) == TileShade::Dark &&
                             under_[tile_index(tiles, column, row)] == kind;
                    },
                    render::Joining::WithinRuns));
  }
  queue(Under::Clear, dark_clear);
}

}  // namespace tarvex
