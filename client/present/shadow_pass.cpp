// The line-of-sight shadow step of a frame: the mask of what the eye cannot see, and its blur laid
// over the window: with the separable blur over the whole window (its passes by tiles are in
// shadow_by_tiles.cpp), or in one pass with the reference.
#include "client/present/renderer.hpp"

#include "core/rules/sight.hpp"

#include <optional>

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

}  // namespace tarvex
