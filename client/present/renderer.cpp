#include "client/present/renderer.hpp"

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

const std::string_view kGloomVertex = R"(#version 100
attribute vec3 position;
attribute vec2 texcoord;
varying lowp vec2 uv;
uniform mat4 Model;
uniform mat4 Projection;
void main() {
    gl_Position = Projection * Model * vec4(position, 1);
    uv = texcoord;
}
)";

const std::string_view kGloomFragment = R"(#version 100
precision mediump float;
varying lowp vec2 uv;
uniform sampler2D Texture;
uniform vec2 Texel;
uniform vec4 Gloom;
void main() {
    float sum = 0.0;
    for (int x = -3; x <= 3; x++) {
        for (int y = -3; y <= 3; y++) {
            sum += texture2D(Texture, uv + vec2(float(x), float(y)) * Texel).a;
        }
    }
    gl_FragColor = vec4(Gloom.rgb, Gloom.a * sum / 49.0);
}
)";

Size shadow_size(Size window) {
  return {std::max(window.width / 2, 1), std::max(window.height / 2, 1)};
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

std::expected<Renderer, std::string> Renderer::create(Canvas& canvas) {
  platform::MaterialDesc desc;
  desc.vertex = std::string(render::kGloomVertex);
  desc.fragment = std::string(render::kGloomFragment);
  desc.uniforms = {{"Texel", platform::UniformType::Vec2}, {"Gloom", platform::UniformType::Vec4}};
  auto material = canvas.create_material(desc);
  if (!material) return std::unexpected("shadow shader: " + material.error());
  const auto target = canvas.create_render_target(render::shadow_size(canvas.screen_size()),
                                                  platform::Filter::Linear);
  return Renderer(canvas, *material, target);
}

Renderer::Renderer(Canvas& canvas, platform::MaterialId material, platform::RenderTargetId target)
    : canvas_(&canvas), material_(material), target_(target) {}

Renderer::Renderer(Renderer&& other) noexcept
    : canvas_(std::exchange(other.canvas_, nullptr)),
      material_(other.material_),
      target_(other.target_),
      trails_(std::move(other.trails_)),
      swap_(std::move(other.swap_)),
      visible_(std::move(other.visible_)) {}

Renderer& Renderer::operator=(Renderer&& other) noexcept {
  if (this != &other) {
    if (canvas_) canvas_->destroy_render_target(target_);
    canvas_ = std::exchange(other.canvas_, nullptr);
    material_ = other.material_;
    target_ = other.target_;
    trails_ = std::move(other.trails_);
    swap_ = std::move(other.swap_);
    visible_ = std::move(other.visible_);
  }
  return *this;
}

Renderer::~Renderer() {
  if (canvas_) canvas_->destroy_render_target(target_);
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
  const Size wanted = render::shadow_size(window);
  if (canvas.render_target_size(target_) != wanted) {
    canvas.resize_render_target(target_, wanted);
  }

  Camera2D into_mask = view;
  into_mask.render_target = target_;
  canvas.set_camera(into_mask);
  canvas.clear({0.0f, 0.0f, 0.0f, 0.0f});
  const Color solid = platform::palette::white;
  for (const sight::Quad& q : sight::shadows(scene.pieces, scene.eye)) {
    canvas.fill_triangle(q[0], q[1], q[2], solid);
    canvas.fill_triangle(q[0], q[2], q[3], solid);
  }

  canvas.set_screen_camera();
  const Size mask = canvas.render_target_size(target_);
  canvas.set_uniform(material_, "Texel",
                     platform::UniformValue::of(1.6f / static_cast<float>(mask.width),
                                                1.6f / static_cast<float>(mask.height)));
  canvas.set_uniform(material_, "Gloom",
                     platform::UniformValue::of(render::kGloom.r, render::kGloom.g,
                                                render::kGloom.b, render::kGloom.a));
  canvas.use_material(material_);
  canvas.draw_render_target(
      target_, {0.0f, 0.0f, static_cast<float>(window.width), static_cast<float>(window.height)},
      platform::palette::white);
  canvas.use_material(std::nullopt);
  canvas.set_camera(view);
}

void Renderer::draw_labels(const Scene& scene, const Effects& effects, const Camera2D& view) {
  Canvas& canvas = *canvas_;
  const auto tag = [&](const Body& body, Color color) {
    if (!body.name) return;
    const Point at = canvas.world_to_screen(view, {body.position.x, body.position.z - 0.75f});
    const float w = canvas.measure_text(*body.name, 20);
    canvas.text(*body.name, {at.x - w * 0.5f, at.y}, 20, color);
  };
  for (const Body* enemy : visible_) tag(*enemy, {0.88f, 0.26f, 0.32f, 1.0f});
  for (const Body& body : scene.bodies) {
    if (body.relation == Relation::Ally) tag(body, platform::palette::ally_blue);
  }
  render::draw_damage_numbers(canvas, view, effects.damage_numbers);
  if (effects.indicator) render::draw_indicator(canvas, *effects.indicator);
}

}  // namespace tarvex
