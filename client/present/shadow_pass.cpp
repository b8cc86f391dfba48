// The line-of-sight shadow step of a frame: the mask of what the eye cannot see, and its blur laid
// over the window: with the separable blur by tiles or over the whole window, or in one pass with
// the reference.
#include "client/present/renderer.hpp"

#include "core/rules/sight.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <utility>

namespace tarvex {

using platform::Camera2D;
using platform::Canvas;
using platform::Color;
using platform::Size;

namespace {
platform::UniformValue gloom_value() {
  return platform::UniformValue::of(render::kGloom.r, render::kGloom.g, render::kGloom.b,
                                    render::kGloom.a);
}
}  // namespace

void Renderer::draw_shadow(const Scene& scene, const Camera2D& view) {
  prepare_shadow(scene, {}, view, Beneath::Nothing);
  lay_shadow();
  canvas_->set_camera(view);
}

void Renderer::prepare_shadow(const Scene& scene, std::span<const Particle> particles,
                              const Camera2D& view, Beneath beneath) {
  Canvas& canvas = *canvas_;
  const Size window = canvas.screen_size();
  const auto follow = [&](platform::RenderTargetId target, Size wanted) {
    if (canvas.render_target_size(target) != wanted) canvas.resize_render_target(target, wanted);
  };
  follow(target_.id(), render::shadow_size(window));
  if (across_target_) follow(across_target_->id(), render::across_size(window));

  Camera2D into_mask = view;
  into_mask.render_target = target_.id();
  canvas.set_camera(into_mask);
  canvas.clear({0.0f, 0.0f, 0.0f, 0.0f});
  const Color solid = platform::palette::white;
  canvas.use_material(materials_.mask);
  mask_quads_.clear();
  for (const sight::Quad& q : sight::shadows(scene.pieces, scene.eye)) {
    canvas.fill_triangle(q[0], q[1], q[2], solid);
    canvas.fill_triangle(q[0], q[2], q[3], solid);
    if (!tiled_) continue;
    mask_quads_.push_back(
        {canvas.world_to_screen(into_mask, q[0]), canvas.world_to_screen(into_mask, q[1]),
         canvas.world_to_screen(into_mask, q[2]), canvas.world_to_screen(into_mask, q[3])});
  }

  const Size mask = canvas.render_target_size(target_.id());
  mask_size_ = mask;
  down_parts_.clear();
  flat_parts_.clear();
  written_parts_.clear();
  if (tiled_ && across_target_ && materials_.across && materials_.flat) {
    tiles_ =
        render::classify_shadow_tiles(mask_quads_, mask, render::kShadowTile, render::kBlurReach);
    survey_tiles(scene, particles, into_mask, beneath);
    blur_by_tiles(mask);
  } else if (across_target_ && materials_.across) {
    blur_whole(mask);
  } else {
    const platform::Rect whole{0.0f, 0.0f, static_cast<float>(window.width),
                               static_cast<float>(window.height)};
    const platform::Rect source{0.0f, 0.0f, static_cast<float>(mask.width),
                                static_cast<float>(mask.height)};
    down_parts_.push_back({source, whole});
    work_ = {0.0, static_cast<double>(window.width) * window.height, 0.0, 49.0};
  }
  canvas.use_material(std::nullopt);
}

void Renderer::set_taps(platform::MaterialId material, Axis axis) {
  if (reads() == Reads::Filtered) {
    canvas_->set_uniform(
        material, "Texel",
        platform::UniformValue::of(render::kTapSpacing / static_cast<float>(mask_size_.width),
                                   render::kTapSpacing / static_cast<float>(mask_size_.height)));
    return;
  }
  const auto texels =
      static_cast<float>(axis == Axis::Across ? mask_size_.width : mask_size_.height);
  canvas_->set_uniform(
      material, "Grid",
      platform::UniformValue::of(texels, 1.0f / texels, render::kTapSpacing, 0.0f));
}

void Renderer::lay_shadow() {
  Canvas& canvas = *canvas_;
  canvas.set_screen_camera();
  const platform::RenderTargetId blurred = across_target_ ? across_target_->id() : target_.id();
  if (!down_parts_.empty()) {
    set_taps(materials_.down, Axis::Down);
    canvas.set_uniform(materials_.down, "Gloom", gloom_value());
    canvas.use_material(materials_.down);
    for (const auto& [source, dest] : down_parts_) {
      canvas.draw_render_target_part(blurred, source, dest, platform::palette::white);
    }
  }
  if (!written_parts_.empty()) {
    canvas.use_material(materials_.dark_floor);
    for (const auto& [r, color] : written_parts_) canvas.fill_rect(r, color);
  }
  if (!flat_parts_.empty() && materials_.flat) {
    canvas.set_uniform(*materials_.flat, "Gloom", gloom_value());
    canvas.use_material(*materials_.flat);
    for (const platform::Rect& r : flat_parts_) canvas.fill_rect(r, platform::palette::white);
  }
  canvas.use_material(std::nullopt);
}

void Renderer::survey_tiles(const Scene& scene, std::span<const Particle> particles,
                            const Camera2D& into_mask, Beneath beneath) {
  const render::ShadowTiles& tiles = tiles_;
  const auto columns = static_cast<std::size_t>(tiles.columns);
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
  const auto tile_index = [&](double texel, int count) {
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
      Under& under = under_[static_cast<std::size_t>(r) * columns + static_cast<std::size_t>(c)];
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
    for (int row = tile_index(r->y, tiles.rows); row <= tile_index(r->y + r->h, tiles.rows);
         ++row) {
      for (int c = tile_index(r->x, tiles.columns); c <= tile_index(r->x + r->w, tiles.columns);
           ++c) {
        under_[static_cast<std::size_t>(row) * columns + static_cast<std::size_t>(c)] =
            Under::Mixed;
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

void Renderer::blur_whole(Size mask) {
  Canvas& canvas = *canvas_;
  const Size window = canvas.screen_size();
  const Size across = canvas.render_target_size(across_target_->id());
  const platform::Rect all{0.0f, 0.0f, static_cast<float>(across.width),
                           static_cast<float>(across.height)};
  Camera2D into_across = Camera2D::pixels(across);
  into_across.render_target = across_target_->id();
  canvas.set_camera(into_across);
  set_taps(*materials_.across, Axis::Across);
  canvas.use_material(*materials_.across);
  canvas.draw_render_target_part(
      target_.id(), {0.0f, 0.0f, static_cast<float>(mask.width), static_cast<float>(mask.height)},
      all, platform::palette::white);
  const double pixels = static_cast<double>(window.width) * window.height;
  down_parts_.push_back(
      {all, {0.0f, 0.0f, static_cast<float>(window.width), static_cast<float>(window.height)}});
  work_ = {static_cast<double>(across.width) * across.height, pixels, 0.0, 7.0};
  tiles_ = {};
}

void Renderer::blur_by_tiles(Size mask) {
  using render::TileShade;
  Canvas& canvas = *canvas_;
  const Size window = canvas.screen_size();
  const render::ShadowTiles& tiles = tiles_;
  work_ = {};
  work_.tap_reads = reads() == Reads::ByTexel ? 2.0 : 1.0;
  const auto area = [](platform::Rect r) {
    return static_cast<double>(r.w) * static_cast<double>(r.h);
  };
  const int side = tiles.side;
  // Window columns and rows of a mask texel boundary; two neighbouring tiles get the very same
  // pixel position for the boundary they share, so no window pixel is blended twice or missed.
  const auto across_px = [&](int texel) {
    return static_cast<float>(static_cast<double>(texel) * window.width / mask.width);
  };
  const auto down_px = [&](int texel) {
    return static_cast<float>(static_cast<double>(texel) * window.height / mask.height);
  };
  const auto right = [&](int column) { return std::min((column + 1) * side, mask.width); };
  const auto bottom = [&](int row) { return std::min((row + 1) * side, mask.height); };
  // A block's mask rows, and its pixels on the window.
  const auto rows = [&](const render::TileBlock& b) {
    const int top = b.first_row * side;
    return std::pair{static_cast<float>(top), static_cast<float>(bottom(b.last_row) - top)};
  };
  const auto on_window = [&](const render::TileBlock& b) {
    const float x0 = across_px(b.first * side);
    const float y0 = down_px(b.first_row * side);
    return platform::Rect{x0, y0, across_px(right(b.last)) - x0, down_px(bottom(b.last_row)) - y0};
  };

  // Across, into every intermediate texel the down pass reads: the edge tiles' own rows and
  // those within reach above and below, a column wider on each side for linear filtering. The
  // rest of the intermediate keeps older values that nothing reads, so it needs no clear.
  const int near = static_cast<int>(std::ceil(render::kBlurReach / static_cast<float>(side)));
  const auto feeds_an_edge = [&](int column, int row) {
    for (int r = std::max(row - near, 0); r <= std::min(row + near, tiles.rows - 1); ++r) {
      if (tiles.at(column, r) == TileShade::Edge) return true;
    }
    return false;
  };
  const auto across_blocks = render::tile_blocks(tiles, feeds_an_edge);
  if (!across_blocks.empty()) {
    const Size across = canvas.render_target_size(across_target_->id());
    const float to_mask = static_cast<float>(mask.width) / static_cast<float>(across.width);
    Camera2D into_across = Camera2D::pixels(across);
    into_across.render_target = across_target_->id();
    canvas.set_camera(into_across);
    set_taps(*materials_.across, Axis::Across);
    canvas.use_material(*materials_.across);
    for (const render::TileBlock& block : across_blocks) {
      platform::Rect dest = on_window(block);
      std::tie(dest.y, dest.h) = rows(block);
      const float x1 = std::min(dest.x + dest.w + 1.0f, static_cast<float>(across.width));
      dest.x = std::max(dest.x - 1.0f, 0.0f);
      dest.w = x1 - dest.x;
      work_.across += area(dest);
      canvas.draw_render_target_part(target_.id(),
                                     {dest.x * to_mask, dest.y, dest.w * to_mask, dest.h}, dest,
                                     platform::palette::white);
    }
  }

  // The window's part comes later, in its place among the frame's layers.
  const auto edges = render::tile_blocks(
      tiles, [&](int column, int row) { return tiles.at(column, row) == TileShade::Edge; });
  for (const render::TileBlock& block : edges) {
    const platform::Rect dest = on_window(block);
    work_.down += area(dest);
    const auto [top, height] = rows(block);
    down_parts_.push_back({{dest.x, top, dest.w, height}, dest});
  }
  // Dark tiles over one colour alone take its shadowed colour outright: no blending, which a
  // software rasteriser does for every sample of a multisampled window.
  const auto tile = [&](int column, int row) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(tiles.columns) +
           static_cast<std::size_t>(column);
  };
  const auto under = [&](int column, int row) { return under_[tile(column, row)]; };
  // Off the floor, the window may rather be cleared to the shadowed clear colour, with the clear
  // colour laid back on the tiles not wholly in shadow and not wholly under the floor: whichever
  // writes fewer pixels.
  const auto dark_clear = [&](int column, int row) {
    return tiles.at(column, row) == TileShade::Dark && under(column, row) == Under::Clear;
  };
  const auto lit_clear = [&](int column, int row) {
    return ground_[tile(column, row)] != Under::Floor && !dark_clear(column, row);
  };
  const auto pixels = [&](const std::vector<render::TileBlock>& blocks) {
    double sum = 0.0;
    for (const render::TileBlock& b : blocks) sum += area(on_window(b));
    return sum;
  };
  // Flat colours, so rectangles of any shape draw the same.
  using render::Joining;
  const auto dark_clear_blocks = render::tile_blocks(tiles, dark_clear, Joining::WithinRuns);
  // Without a dark tile off the floor there is nothing to weigh.
  const auto lit_clear_blocks = dark_clear_blocks.empty()
                                    ? std::vector<render::TileBlock>{}
                                    : render::tile_blocks(tiles, lit_clear, Joining::WithinRuns);
  const bool dark_backdrop =
      !dark_clear_blocks.empty() && pixels(dark_clear_blocks) > pixels(lit_clear_blocks);
  if (dark_backdrop) {
    backdrop_ = render::kDarkClear;
    for (const render::TileBlock& block : lit_clear_blocks) {
      light_parts_.push_back(on_window(block));
    }
  }
  for (const Under kind : {Under::Mixed, Under::Floor, Under::Clear}) {
    const auto dark =
        kind == Under::Clear
            ? dark_clear_blocks
            : render::tile_blocks(
                  tiles,
                  [&](int column, int row) {
                    return tiles.at(column, row) == TileShade::Dark && under(column, row) == kind;
                  },
                  Joining::WithinRuns);
    for (const render::TileBlock& block : dark) {
      const platform::Rect r = on_window(block);
      work_.flat += area(r);
      if (kind == Under::Mixed) {
        flat_parts_.push_back(r);
        continue;
      }
      work_.bare += area(r);
      if (kind == Under::Clear && dark_backdrop) continue;  // the clear itself lays it
      written_parts_.emplace_back(r,
                                  kind == Under::Floor ? render::kDarkFloor : render::kDarkClear);
    }
  }
}

}  // namespace tarvex
