#include "client/present/renderer.hpp"

#include "client/platform/batch_canvas.hpp"
#include "client/platform/shader_source.hpp"
#include "client/platform/text_fit.hpp"
#include "client/present/shadow_shaders.hpp"

#include "core/rules/sight.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarvex {

using platform::Camera2D;
using platform::Canvas;
using platform::Color;
using platform::Point;
using platform::Size;

namespace render {

Size shadow_size(Size window) {
  // Integer division rounds down, so 1281 x 721 gives 640 x 360. A side of 1 would halve to 0, and
  // the maximum keeps it at 1.
  return {std::max(window.width / 2, 1), std::max(window.height / 2, 1)};
}

platform::UniformValue sample_taps(int samples) {
  // The larger count is tested first, so 8 samples also take the four-sample places. Two samples
  // repeat each offset to fill the four components.
  if (samples >= 4) return platform::UniformValue::of(-0.375f, -0.125f, 0.125f, 0.375f);
  if (samples >= 2) return platform::UniformValue::of(-0.25f, -0.25f, 0.25f, 0.25f);
  return platform::UniformValue::of(0.0f, 0.0f, 0.0f, 0.0f);
}

Size across_size(Size window) {
  // The height comes from `shadow_size` so that this target and the mask agree on rows: a 1280 x
  // 721 window gives 1280 x 360.
  return {std::max(window.width, 1), shadow_size(window).height};
}

void update_trails(TrailMap& trails, std::span<const Body> bodies, float dt) {
  // A frame time that is not a number or runs backwards freezes the trails for that frame.
  if (!(dt >= 0.0f) || !std::isfinite(dt)) dt = 0.0f;
  // Trails of bodies no longer in the scene are dropped, so a body that comes back starts afresh
  // instead of resuming an old level. Each trail scans the bodies, which costs trails times
  // bodies.
  std::erase_if(trails, [&](const auto& entry) {
    return std::none_of(bodies.begin(), bodies.end(),
                        [&](const Body& b) { return b.id == entry.first; });
  });
  for (const Body& body : bodies) {
    const float health = body.health;
    // A body seen for the first time starts with both levels at its current health, so it shows no
    // loss.
    auto [it, created] = trails.try_emplace(body.id, Trail{health, health, 0.0f});
    Trail& trail = it->second;
    // A further loss restarts the full wait, even while the bar is already falling; `shown` stays
    // where it had got to.
    if (trail.last > health) trail.delay = 0.3f;
    trail.last = health;
    if (health >= trail.shown) {
      trail.shown = health;
    } else {
      // The frame time is spent on the wait first and only the remainder on falling. With 0.02 s
      // of delay left and a frame of 0.1 s, the bar falls for 0.08 s, which is 0.12. It stops at
      // the current health.
      const float u = std::min(dt, trail.delay);
      trail.delay -= u;
      trail.shown = std::max(health, trail.shown - 1.5f * (dt - u));
    }
  }
}

}  // namespace render

std::expected<Renderer, std::string> Renderer::create(Canvas& canvas) {
  return create(canvas, ShadowBlur::Separable, ShadowTiling::ByRasteriser, Backdrop::ByRasteriser);
}

std::expected<Renderer, std::string> Renderer::create(Canvas& canvas, ShadowBlur blur,
                                                      ShadowTiling tiling, Backdrop backdrop) {
  using platform::UniformType;
  // Shared by the world's and the glow's materials too, so their failures also carry the "shadow
  // shader: " prefix.
  const auto build =
      [&](std::string_view vertex, std::string_view fragment, std::vector<platform::UniformDesc> u,
          platform::Blend blend) -> std::expected<platform::MaterialId, std::string> {
    auto made =
        canvas.create_material({std::string(vertex), std::string(fragment), std::move(u), blend});
    if (!made) return std::unexpected("shadow shader: " + made.error());
    return *made;
  };
  // Another kind of canvas gives null here. It then counts as not software, and its glow taps are
  // those for zero samples.
  const auto* batching = dynamic_cast<const platform::BatchCanvas*>(&canvas);
  const bool software =
      batching != nullptr && batching->rasteriser() == platform::Rasteriser::Software;
  // Tiles apply to the separable blur alone: asking for `Tiles` with another blur still gives
  // false.
  const bool tiled =
      blur == ShadowBlur::Separable &&
      (tiling == ShadowTiling::Tiles || (tiling == ShadowTiling::ByRasteriser && software));
  const Reads reads = reads_for(tiled);
  // This becomes `Materials::down`. The three optionals below stay empty for both reference blurs.
  std::expected<platform::MaterialId, std::string> material;
  std::optional<platform::MaterialId> across;
  std::optional<platform::MaterialId> flat;
  std::optional<platform::MaterialId> mask;
  if (blur == ShadowBlur::Reference) {
    material =
        build(render::kGloomVertex, render::kGloomFragment,
              {{"Texel", UniformType::Vec2}, {"Gloom", UniformType::Vec4}}, platform::Blend::Alpha);
  } else if (blur == ShadowBlur::ReferenceAtFullPrecision) {
    material =
        build(render::full_precision(render::kGloomVertex),
              render::full_precision(render::kGloomFragment),
              {{"Texel", UniformType::Vec2}, {"Gloom", UniformType::Vec4}}, platform::Blend::Alpha);
  } else {
    // `None` takes this branch as well, so it gets the separable materials and the across target
    // although `draw` lays no shadow.
    const bool by_texel = reads == Reads::ByTexel;
    auto pass = by_texel ? build(render::kBlurVertex, render::by_texel_across(),
                                 {{"Grid", UniformType::Vec4}}, platform::Blend::Replace)
                         : build(render::kBlurVertex, render::kBlurAcrossFragment,
                                 {{"Texel", UniformType::Vec2}}, platform::Blend::Replace);
    if (!pass) return std::unexpected(std::move(pass.error()));
    across = *pass;
    auto plain = build(render::kBlurVertex, render::kBlurFlatFragment,
                       {{"Gloom", UniformType::Vec4}}, platform::Blend::Alpha);
    if (!plain) return std::unexpected(std::move(plain.error()));
    flat = *plain;
    auto fill = build(render::kBlurVertex, render::kMaskFragment, {}, platform::Blend::Replace);
    if (!fill) return std::unexpected(std::move(fill.error()));
    mask = *fill;
    material = by_texel ? build(render::kBlurVertex, render::kBlurByTexelFragment,
                                {{"Grid", UniformType::Vec4}, {"Gloom", UniformType::Vec4}},
                                platform::Blend::Alpha)
                        : build(render::kBlurVertex, render::kBlurDownFragment,
                                {{"Texel", UniformType::Vec2}, {"Gloom", UniformType::Vec4}},
                                platform::Blend::Alpha);
  }
  if (!material) return std::unexpected(std::move(material.error()));
  auto plain =
      build(platform::kDefaultVertexShader, render::kPlainFragment, {}, platform::Blend::Alpha);
  if (!plain) return std::unexpected(std::move(plain.error()));
  auto opaque =
      build(platform::kDefaultVertexShader, render::kPlainFragment, {}, platform::Blend::Replace);
  if (!opaque) return std::unexpected(std::move(opaque.error()));
  auto dark_floor =
      build(platform::kDefaultVertexShader, render::kPlainFragment, {}, platform::Blend::Replace);
  if (!dark_floor) return std::unexpected(std::move(dark_floor.error()));
  auto glow =
      build(render::kGlowVertex, render::kGlowFragment,
            {{"Edge", UniformType::Vec4}, {"Glow", UniformType::Vec4}, {"Taps", UniformType::Vec4}},
            platform::Blend::Alpha);
  if (!glow) return std::unexpected(std::move(glow.error()));
  // The filter follows the same `reads` that picked the shaders. The two must change together,
  // since the by-texel shader does its own weighing and expects unfiltered texels.
  platform::OwnedRenderTarget target(canvas, render::shadow_size(canvas.screen_size()),
                                     filter_for(reads));
  // `Materials` is filled by position and several members share a type, so a swapped pair would
  // still compile.
  Renderer renderer(canvas, blur, tiled,
                    Materials{*material, across, flat, mask, *plain, *opaque, *dark_floor, *glow},
                    std::move(target));
  renderer.glow_taps_ = render::sample_taps(batching != nullptr ? batching->samples() : 0);
  // Resolved here once, so `laying_` holds only `Clear` or `AroundFloor` when `draw` compares it.
  if (backdrop == Backdrop::ByRasteriser) {
    backdrop = software ? Backdrop::AroundFloor : Backdrop::Clear;
  }
  renderer.laying_ = backdrop;
  return renderer;
}

Renderer::Renderer(Canvas& canvas, ShadowBlur kind, bool tiled, Materials materials,
                   platform::OwnedRenderTarget target)
    : canvas_(&canvas),
      materials_(materials),
      blur_(kind),
      tiled_(tiled),
      target_(std::move(target)) {
  // `reads()` depends on `tiled_`, which the initialiser list has already set.
  if (materials.across) {
    across_target_.emplace(canvas, render::across_size(canvas.screen_size()), filter_for(reads()));
  }
}

void Renderer::draw(const Scene& scene, const Effects& effects, const Camera2D& view,
                    Point crosshair, const DrawFrame& frame) {
  Canvas& canvas = *canvas_;
  render::update_trails(trails_, scene.bodies, frame.dt);
  const auto trail_of = [&](const Body& body) -> std::optional<float> {
    const auto it = trails_.find(body.id);
    if (it == trails_.end()) return std::nullopt;
    return it->second.shown;
  };

  // The shadow may choose another backdrop.
  backdrop_ = render::kWorldClear;
  // Emptied before the shadow is prepared, because the fill loop below paints whatever it holds.
  light_parts_.clear();
  if (blur_ != ShadowBlur::None) prepare_shadow(scene, effects.particles, view, Beneath::World);
  // The world is shapes only, up to the labels.
  canvas.use_material(materials_.opaque);
  // The floor is centred on the world's origin, with z as the second axis: half sizes of 20 and 15
  // give {-20, -15, 40, 30}.
  const platform::Rect floor{-scene.half_size.x, -scene.half_size.z, 2.0f * scene.half_size.x,
                             2.0f * scene.half_size.z};
  const bool laid = laying_ == Backdrop::AroundFloor && lay_backdrop_around(floor, view);
  // Laying the strips sets the view camera, while the light parts are window rectangles. They are
  // painted before the floor, so the floor covers any overlap.
  canvas.set_screen_camera();
  if (!laid) canvas.clear(backdrop_);
  for (const platform::Rect& r : light_parts_) canvas.fill_rect(r, render::kWorldClear);
  canvas.set_camera(view);
  canvas.fill_rect(floor, render::kFloor);
  canvas.use_material(materials_.plain);
  // Markings go down in a pass of their own, so other pieces cover them whatever their order in
  // the scene.
  for (const Piece& piece : scene.pieces) {
    if (is_floor_marking(piece.kind)) render::draw_piece(canvas, piece);
  }
  for (const Piece& piece : scene.pieces) {
    if (!is_floor_marking(piece.kind)) render::draw_piece(canvas, piece);
  }

  // The sight test is made once and its result serves both bodies and name tags, so a hidden
  // enemy's tag cannot give it away.
  visible_.clear();
  for (const Body& body : scene.bodies) {
    if (body.relation == Relation::Enemy &&
        sight::can_see(scene.pieces, scene.eye, body.position)) {
      visible_.push_back(&body);
    }
  }
  for (const Body* enemy : visible_) render::draw_body(canvas, *enemy, effects, trail_of(*enemy));

  render::draw_bullets(canvas, scene.bullets);
  render::draw_particles(canvas, effects.particles);
  // What is drawn before this call is darkened where the shadow falls; what follows keeps its full
  // colour.
  if (blur_ != ShadowBlur::None) lay_shadow();
  canvas.set_camera(view);
  canvas.use_material(materials_.plain);
  render::draw_swings(canvas, effects.swings);
  for (const Body& body : scene.bodies) {
    if (body.relation == Relation::Ally) render::draw_body(canvas, body, effects, trail_of(body));
  }
  // The player gets no trail because `update_trails` follows `scene.bodies` alone.
  if (scene.me) {
    render::draw_body(canvas, *scene.me, effects, std::nullopt);
    if (scene.reload_progress) {
      render::draw_reload_ring(canvas, scene.me->position, *scene.reload_progress);
    }
  }
  render::draw_flashes(canvas, effects.flashes);
  render::draw_crosshair(canvas, crosshair, effects);

  canvas.set_screen_camera();
  canvas.use_material(std::nullopt);
  draw_labels(scene, effects, view);
  visible_.clear();  // it points into this frame's scene
  hud::draw(canvas, scene, effects, swap_, frame);
}

bool Renderer::lay_backdrop_around(platform::Rect floor, const Camera2D& view) {
  Canvas& canvas = *canvas_;
  // A refused floor makes `draw` clear the whole window instead.
  if (!platform::finite(floor) || floor.w < 0.0f || floor.h < 0.0f) return false;
  // The world's rectangle a little beyond the window, checked to hold the window: a camera that
  // cannot place the window's corners (no zoom, say) leaves the window to the clear.
  const Size window = canvas.screen_size();
  const float w = static_cast<float>(window.width);
  const float h = static_cast<float>(window.height);
  // The 16 pixel margin leaves room for rounding when the corners are mapped to the world and
  // back.
  const Point a = canvas.screen_to_world(view, {-16.0f, -16.0f});
  const Point b = canvas.screen_to_world(view, {w + 16.0f, h + 16.0f});
  const float x0 = std::min(a.x, b.x);
  const float x1 = std::max(a.x, b.x);
  const float y0 = std::min(a.y, b.y);
  const float y1 = std::max(a.y, b.y);
  const Point lo = canvas.world_to_screen(view, {x0, y0});
  const Point hi = canvas.world_to_screen(view, {x1, y1});
  const bool holds = std::min(lo.x, hi.x) <= 0.0f && std::min(lo.y, hi.y) <= 0.0f &&
                     std::max(lo.x, hi.x) >= w && std::max(lo.y, hi.y) >= h;
  // The finite checks are needed besides `holds`, because `std::min` and `std::max` can pass over
  // a NaN in their second argument.
  if (!holds || !platform::finite(lo) || !platform::finite(hi)) return false;
  // The strips meet the floor on its own edges, in the very coordinates its rectangle's corners
  // take, so every sample is covered by the floor or by a strip and by no other, as the clear
  // and the floor over it left them.
  const float left = floor.x;
  const float right = floor.x + floor.w;
  const float top = floor.y;
  const float bottom = floor.y + floor.h;
  canvas.set_camera(view);
  const auto strip = [&](Point p, Point q) {
    // Skips an empty strip, as when the floor reaches past the window: a left edge at -20 with
    // `x0` at -10 leaves nothing to fill.
    if (!(p.x < q.x) || !(p.y < q.y)) return;
    canvas.fill_triangle(p, {q.x, p.y}, q, backdrop_);
    canvas.fill_triangle(p, q, {p.x, q.y}, backdrop_);
  };
  // The side strips take the full height and the other two only the floor's width, so corners are
  // laid once. For a view of -12..12 by -8..8 and a floor of -10..10 by -6..6, the left strip is
  // -12..-10 by -8..8 and the top one -10..10 by -8..-6.
  strip({x0, y0}, {left, y1});
  strip({right, y0}, {x1, y1});
  strip({left, y0}, {right, top});
  strip({left, bottom}, {right, y1});
  return true;
}

void Renderer::draw_labels(const Scene& scene, const Effects& effects, const Camera2D& view) {
  Canvas& canvas = *canvas_;
  const auto tag = [&](const Body& body, Color color) {
    if (!body.name) return;
    // Only the anchor goes through the view, so the text keeps its size of 20 at any zoom.
    const Point at = canvas.world_to_screen(view, {body.position.x, body.position.z - 0.75f});
    // Names come from the server; a tag never grows wider than this.
    const std::string name = platform::fit_line(canvas, *body.name, 20, 240.0f);
    // The fitted name is measured, not the original, or a shortened tag would sit off centre. A
    // width of 100 at x 400 starts at 350.
    const float w = canvas.measure_text(name, 20);
    canvas.text(name, {at.x - w * 0.5f, at.y}, 20, color);
  };
  // Relies on `draw` having filled `visible_` for this same scene.
  for (const Body* enemy : visible_) tag(*enemy, {0.88f, 0.26f, 0.32f, 1.0f});
  for (const Body& body : scene.bodies) {
    if (body.relation == Relation::Ally) tag(body, platform::palette::ally_blue);
  }
  render::draw_damage_numbers(canvas, view, effects.damage_numbers);
  if (effects.indicator) {
    // `draw_indicator` expects the taps to be set already. The default material is restored
    // afterwards for the HUD that follows.
    canvas.set_uniform(materials_.glow, "Taps", glow_taps_);
    render::draw_indicator(canvas, *effects.indicator, materials_.glow);
    canvas.use_material(std::nullopt);
  }
}

}  // namespace tarvex
