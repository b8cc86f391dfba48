#include "client/present/renderer.hpp"

#include "client/platform/text_fit.hpp"

#include "core/sight.hpp"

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
  return {std::max(window.width / 2, 1), std::max(window.height / 2, 1)};
}

std::string full_precision(std::string_view shader) {
  std::string out(shader);
  for (const std::string_view lower : {"lowp ", "mediump "}) {
    for (auto at = out.find(lower); at != std::string::npos; at = out.find(lower, at)) {
      out.replace(at, lower.size(), "highp ");
    }
  }
  return out;
}

Size across_size(Size window) {
  return {std::max(window.width, 1), shadow_size(window).height};
}

void update_trails(TrailMap& trails, std::span<const Body> bodies, float dt) {
  // A frame time that is not a number or runs backwards freezes the trails for that frame.
  if (!(dt >= 0.0f) || !std::isfinite(dt)) dt = 0.0f;
  std::erase_if(trails, [&](const auto& entry) {
    return std::none_of(bodies.begin(), bodies.end(),
                        [&](const Body& b) { return b.id == entry.first; });
  });
  for (const Body& body : bodies) {
    const float health = body.health;
    auto [it, created] = trails.try_emplace(body.id, Trail{health, health, 0.0f});
    Trail& trail = it->second;
    if (trail.last > health) trail.delay = 0.3f;
    trail.last = health;
    if (health >= trail.shown) {
      trail.shown = health;
    } else {
      const float u = std::min(dt, trail.delay);
      trail.delay -= u;
      trail.shown = std::max(health, trail.shown - 1.5f * (dt - u));
    }
  }
}

}  // namespace render

std::expected<Renderer, std::string> Renderer::create(Canvas& canvas, ShadowBlur blur) {
  using platform::UniformType;
  const auto build =
      [&](std::string_view vertex, std::string_view fragment, std::vector<platform::UniformDesc> u,
          platform::Blend blend) -> std::expected<platform::MaterialId, std::string> {
    auto made =
        canvas.create_material({std::string(vertex), std::string(fragment), std::move(u), blend});
    if (!made) return std::unexpected("shadow shader: " + made.error());
    return *made;
  };
  std::expected<platform::MaterialId, std::string> material;
  std::optional<platform::MaterialId> across;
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
    auto pass = build(render::kBlurVertex, render::kBlurAcrossFragment,
                      {{"Texel", UniformType::Vec2}}, platform::Blend::Replace);
    if (!pass) return std::unexpected(std::move(pass.error()));
    across = *pass;
    material =
        build(render::kBlurVertex, render::kBlurDownFragment,
              {{"Texel", UniformType::Vec2}, {"Gloom", UniformType::Vec4}}, platform::Blend::Alpha);
  }
  if (!material) return std::unexpected(std::move(material.error()));
  const auto target = canvas.create_render_target(render::shadow_size(canvas.screen_size()),
                                                  platform::Filter::Linear);
  return Renderer(canvas, *material, across, target);
}

Renderer::Renderer(Canvas& canvas, platform::MaterialId material,
                   std::optional<platform::MaterialId> across, platform::RenderTargetId target)
    : canvas_(&canvas), material_(material), across_material_(across), target_(target) {
  if (across) {
    across_target_ = canvas.create_render_target(render::across_size(canvas.screen_size()),
                                                 platform::Filter::Linear);
  }
}

Renderer::Renderer(Renderer&& other) noexcept
    : canvas_(std::exchange(other.canvas_, nullptr)),
      material_(other.material_),
      across_material_(other.across_material_),
      target_(other.target_),
      across_target_(other.across_target_),
      trails_(std::move(other.trails_)),
      swap_(std::move(other.swap_)),
      visible_(std::move(other.visible_)) {}

Renderer& Renderer::operator=(Renderer&& other) noexcept {
  if (this != &other) {
    release();
    canvas_ = std::exchange(other.canvas_, nullptr);
    material_ = other.material_;
    across_material_ = other.across_material_;
    target_ = other.target_;
    across_target_ = other.across_target_;
    trails_ = std::move(other.trails_);
    swap_ = std::move(other.swap_);
    visible_ = std::move(other.visible_);
  }
  return *this;
}

Renderer::~Renderer() {
  release();
}

void Renderer::release() {
  if (canvas_ == nullptr) return;
  canvas_->destroy_render_target(target_);
  if (across_target_) canvas_->destroy_render_target(*across_target_);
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

  canvas.use_material(std::nullopt);
  canvas.set_camera(view);
  canvas.clear(render::kWorldClear);
  canvas.fill_rect(
      {-scene.half_size.x, -scene.half_size.z, 2.0f * scene.half_size.x, 2.0f * scene.half_size.z},
      render::kFloor);
  for (const Piece& piece : scene.pieces) {
    if (is_floor_marking(piece.kind)) render::draw_piece(canvas, piece);
  }
  for (const Piece& piece : scene.pieces) {
    if (!is_floor_marking(piece.kind)) render::draw_piece(canvas, piece);
  }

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
  draw_shadow(scene, view);
  render::draw_swings(canvas, effects.swings);
  for (const Body& body : scene.bodies) {
    if (body.relation == Relation::Ally) render::draw_body(canvas, body, effects, trail_of(body));
  }
  if (scene.me) {
    render::draw_body(canvas, *scene.me, effects, std::nullopt);
    if (scene.reload_progress) {
      render::draw_reload_ring(canvas, scene.me->position, *scene.reload_progress);
    }
  }
  render::draw_flashes(canvas, effects.flashes);
  render::draw_crosshair(canvas, crosshair, effects);

  canvas.set_screen_camera();
  draw_labels(scene, effects, view);
  visible_.clear();  // it points into this frame's scene
  hud::draw(canvas, scene, effects, swap_, frame);
}

void Renderer::draw_shadow(const Scene& scene, const Camera2D& view) {
  Canvas& canvas = *canvas_;
  const Size window = canvas.screen_size();
  const auto follow = [&](platform::RenderTargetId target, Size wanted) {
    if (canvas.render_target_size(target) != wanted) canvas.resize_render_target(target, wanted);
  };
  follow(target_, render::shadow_size(window));
  if (across_target_) follow(*across_target_, render::across_size(window));

  Camera2D into_mask = view;
  into_mask.render_target = target_;
  canvas.set_camera(into_mask);
  canvas.clear({0.0f, 0.0f, 0.0f, 0.0f});
  const Color solid = platform::palette::white;
  for (const sight::Quad& q : sight::shadows(scene.pieces, scene.eye)) {
    canvas.fill_triangle(q[0], q[1], q[2], solid);
    canvas.fill_triangle(q[0], q[2], q[3], solid);
  }

  const Size mask = canvas.render_target_size(target_);
  const auto texel = platform::UniformValue::of(1.6f / static_cast<float>(mask.width),
                                                1.6f / static_cast<float>(mask.height));
  const auto whole = [](Size s) {
    return platform::Rect{0.0f, 0.0f, static_cast<float>(s.width), static_cast<float>(s.height)};
  };
  platform::RenderTargetId blurred = target_;
  if (across_target_ && across_material_) {
    // Every texel of the intermediate is written without blending, so it needs no clear.
    const Size across = canvas.render_target_size(*across_target_);
    Camera2D into_across = Camera2D::pixels(across);
    into_across.render_target = *across_target_;
    canvas.set_camera(into_across);
    canvas.set_uniform(*across_material_, "Texel", texel);
    canvas.use_material(*across_material_);
    canvas.draw_render_target(target_, whole(across), platform::palette::white);
    blurred = *across_target_;
  }

  canvas.set_screen_camera();
  canvas.set_uniform(material_, "Texel", texel);
  canvas.set_uniform(material_, "Gloom",
                     platform::UniformValue::of(render::kGloom.r, render::kGloom.g,
                                                render::kGloom.b, render::kGloom.a));
  canvas.use_material(material_);
  canvas.draw_render_target(blurred, whole(window), platform::palette::white);
  canvas.use_material(std::nullopt);
  canvas.set_camera(view);
}

void Renderer::draw_labels(const Scene& scene, const Effects& effects, const Camera2D& view) {
  Canvas& canvas = *canvas_;
  const auto tag = [&](const Body& body, Color color) {
    if (!body.name) return;
    const Point at = canvas.world_to_screen(view, {body.position.x, body.position.z - 0.75f});
    // Names come from the server; a tag never grows wider than this.
    const std::string name = platform::fit_line(canvas, *body.name, 20, 240.0f);
    const float w = canvas.measure_text(name, 20);
    canvas.text(name, {at.x - w * 0.5f, at.y}, 20, color);
  };
  for (const Body* enemy : visible_) tag(*enemy, {0.88f, 0.26f, 0.32f, 1.0f});
  for (const Body& body : scene.bodies) {
    if (body.relation == Relation::Ally) tag(body, platform::palette::ally_blue);
  }
  render::draw_damage_numbers(canvas, view, effects.damage_numbers);
  if (effects.indicator) render::draw_indicator(canvas, *effects.indicator);
}

}  // namespace tarvex
