#include "client/platform/batch_canvas.hpp"
#include "client/platform/font.hpp"
#include "client/present/renderer_probe.hpp"
#include "client/present/shadow_shaders.hpp"
#include "render_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <limits>
#include <map>
#include <optional>
#include <string>

namespace tarvex::testing {
namespace {

using platform::Camera2D;
using Probe = RendererProbe;
using platform::Size;

// NaN makes ordered comparisons false, so a range check written as "if too big" or "if too small"
// lets it through. The tests feed it in wherever a float can reach the renderer.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The view is 26 world units tall whatever the window, and as wide as the aspect makes it: the
// zoom is 2 / 26 = 1 / 13 vertically. At 1280 x 800 the aspect is 1.6, the width 41.6 units and
// the scale about 30.8 pixels to the unit. A 0 x 0 window divides zero by zero, so its horizontal
// zoom is NaN, which the renderer has to cope with.
Camera2D view_of(Vec2 eye, Size screen) {
  Camera2D camera;
  camera.target = eye;
  const float aspect = static_cast<float>(screen.width) / static_cast<float>(screen.height);
  camera.zoom = {2.0f / (26.0f * aspect), 1.0f / 13.0f};
  return camera;
}

// Bodies carry no identity in the recording, so tests find them by fill colour. These must match
// the renderer's colours, or discs() comes back empty.
const Color kEnemy{0.88f, 0.26f, 0.32f, 1.0f};
const Color kAlly{0.35f, 0.72f, 0.98f, 1.0f};

struct Render : ::testing::Test {
  RecordingCanvas canvas{Size{1280, 800}};
  // By tiles, as on a software rasteriser: the form with the most to get wrong.
  Renderer renderer = Probe::create(canvas, ShadowBlur::Separable, ShadowTiling::Tiles).value();
  std::vector<Piece> pieces = walled_pieces();
  Scene scene = basic_scene(pieces);
  Effects effects;

  void draw(float dt = 0.016f) {
    canvas.reset_ops();
    renderer.draw(scene, effects, view_of(scene.eye, canvas.screen_size()), {-3.0f, 1.0f},
                  DrawFrame{1.0, dt, {}});
  }
  // The shadow laid over the window: the blurred edge tiles and the flat dark ones, blended or
  // written in the floor's shadowed colour.
  std::vector<const DrawOp*> overlay() const {
    return ops_where(canvas, [&](const DrawOp& op) {
      return (op.kind == OpKind::Texture || op.kind == OpKind::Rect) && op.material &&
             (op.material == Probe::shadow_material(renderer) ||
              op.material == Probe::flat_material(renderer) ||
              op.material == Probe::dark_floor_material(renderer));
    });
  }
  // Where the overlay begins and ends among the frame's calls.
  std::pair<std::ptrdiff_t, std::ptrdiff_t> overlay_span() const {
    const auto o = overlay();
    if (o.empty()) return {-1, -1};
    return {index_of(canvas, o.front()), index_of(canvas, o.back())};
  }
  std::vector<const DrawOp*> across_pass() const {
    return ops_where(canvas, [&](const DrawOp& op) {
      return op.kind == OpKind::Texture &&
             op.camera.render_target == Probe::across_target(renderer);
    });
  }
  // Checks that the overlay covers each window pixel of a dark or edge tile once and leaves
  // those of lit tiles alone (pixels within one of a tile boundary are only checked for being
  // covered at most once).
  void expect_overlay_tiles_window() const {
    const Size window = canvas.screen_size();
    const render::ShadowTiles& tiles = Probe::shadow_tiles(renderer);
    std::vector<int> hits(
        static_cast<std::size_t>(window.width) * static_cast<std::size_t>(window.height), 0);
    for (const DrawOp* op : overlay()) {
      const platform::Rect r = op->rect();
      for (int y = 0; y < window.height; ++y) {
        const float cy = static_cast<float>(y) + 0.5f;
        if (cy < r.y || cy >= r.y + r.h) continue;
        for (int x = 0; x < window.width; ++x) {
          const float cx = static_cast<float>(x) + 0.5f;
          if (cx >= r.x && cx < r.x + r.w) ++hits[static_cast<std::size_t>(y * window.width + x)];
        }
      }
    }
    const float sx = static_cast<float>(tiles.mask.width) / static_cast<float>(window.width);
    const float sy = static_cast<float>(tiles.mask.height) / static_cast<float>(window.height);
    const auto side = static_cast<float>(tiles.side);
    int wrong = 0;
    for (int y = 0; y < window.height; ++y) {
      for (int x = 0; x < window.width; ++x) {
        const int n = hits[static_cast<std::size_t>(y * window.width + x)];
        const float tx = (static_cast<float>(x) + 0.5f) * sx / side;
        const float ty = (static_cast<float>(y) + 0.5f) * sy / side;
        const bool clear_of_bounds =
            std::abs(tx - std::round(tx)) * side > sx && std::abs(ty - std::round(ty)) * side > sy;
        const render::TileShade shade = tiles.at(static_cast<int>(tx), static_cast<int>(ty));
        const int want = shade == render::TileShade::Lit ? 0 : 1;
        if (n > 1 || (clear_of_bounds && n != want)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << window.width << " x " << window.height;
  }
  std::vector<const DrawOp*> discs(Color color) const {
    return ops_where(canvas, [&](const DrawOp& op) {
      return op.kind == OpKind::Circle && close(op.color, color);
    });
  }
};

TEST(RenderCreate, BuildsTheShadowMaterialsOrReportsTheShaderLog) {
  RecordingCanvas canvas;
  auto renderer = Renderer::create(canvas);
  ASSERT_TRUE(renderer.has_value());
  const auto* down = canvas.material_desc(Probe::shadow_material(*renderer));
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(down->fragment, render::kBlurDownFragment);
  EXPECT_EQ(down->blend, platform::Blend::Alpha);
  ASSERT_EQ(down->uniforms.size(), 2u);
  EXPECT_EQ(down->uniforms[0].name, "Texel");
  EXPECT_EQ(down->uniforms[1].name, "Gloom");
  ASSERT_TRUE(Probe::across_material(*renderer));
  const auto* across = canvas.material_desc(*Probe::across_material(*renderer));
  ASSERT_NE(across, nullptr);
  EXPECT_EQ(across->fragment, render::kBlurAcrossFragment);
  // The across pass computes into its target: blending would square its alpha.
  EXPECT_EQ(across->blend, platform::Blend::Replace);
  ASSERT_TRUE(Probe::flat_material(*renderer));
  const auto* flat = canvas.material_desc(*Probe::flat_material(*renderer));
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(flat->fragment, render::kBlurFlatFragment);
  EXPECT_EQ(flat->blend, platform::Blend::Alpha);
  ASSERT_EQ(flat->uniforms.size(), 1u);
  EXPECT_EQ(flat->uniforms[0].name, "Gloom");
  EXPECT_EQ(canvas.render_target_size(Probe::shadow_target(*renderer)), (Size{640, 400}));
  ASSERT_TRUE(Probe::across_target(*renderer));
  EXPECT_EQ(canvas.render_target_size(*Probe::across_target(*renderer)), (Size{1280, 400}));

  // The one-pass form it is checked against, as first designed.
  auto reference = Probe::create(canvas, ShadowBlur::Reference);
  ASSERT_TRUE(reference.has_value());
  const auto* gloom = canvas.material_desc(Probe::shadow_material(*reference));
  ASSERT_NE(gloom, nullptr);
  EXPECT_EQ(gloom->vertex, render::kGloomVertex);
  EXPECT_EQ(gloom->fragment, render::kGloomFragment);
  EXPECT_TRUE(gloom->fragment.starts_with("#version 100\nprecision mediump float;\n"));
  EXPECT_FALSE(Probe::across_target(*reference));
  auto exact = Probe::create(canvas, ShadowBlur::ReferenceAtFullPrecision);
  ASSERT_TRUE(exact.has_value());
  const auto* full = canvas.material_desc(Probe::shadow_material(*exact));
  ASSERT_NE(full, nullptr);
  EXPECT_TRUE(
      full->fragment.starts_with("#version 100\nprecision highp float;\nvarying highp vec2 uv;\n"));
  EXPECT_EQ(full->vertex.find("lowp"), std::string::npos);

  for (const ShadowBlur blur : {ShadowBlur::Separable, ShadowBlur::Reference}) {
    RecordingCanvas refusing;
    refusing.refuse_materials("0:7(12): error: syntax error");
    auto failed = Probe::create(refusing, blur);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "shadow shader: 0:7(12): error: syntax error");
    EXPECT_EQ(refusing.live_targets(), 0u);
  }
}

TEST_F(Render, ShadowTargetsFollowTheWindowAndAreNeverRemadeNeedlessly) {
  const std::uint32_t created = canvas.targets_created();
  const struct {
    Size window;
    Size mask;
    Size across;
  } cases[] = {{{1001, 601}, {500, 300}, {1001, 300}},
               {{1001, 601}, {500, 300}, {1001, 300}},
               {{0, 0}, {1, 1}, {1, 1}},
               {{1, 3}, {1, 1}, {1, 1}},
               {{1280, 800}, {640, 400}, {1280, 400}},
               {{1281, 801}, {640, 400}, {1281, 400}}};
  std::uint32_t resized = canvas.targets_resized();
  Size last = canvas.screen_size();
  for (const auto& c : cases) {
    canvas.set_screen_size(c.window);
    draw();
    draw();
    EXPECT_EQ(canvas.render_target_size(Probe::shadow_target(renderer)), c.mask);
    EXPECT_EQ(canvas.render_target_size(*Probe::across_target(renderer)), c.across);
    // Resized on a change of window size only, and then only the targets whose size changed.
    const std::uint32_t now = canvas.targets_resized();
    if (c.window == last) {
      EXPECT_EQ(now, resized) << c.window.width;
    }
    EXPECT_LE(now - resized, 2u);
    resized = now;
    last = c.window;
    EXPECT_EQ(Probe::shadow_tiles(renderer).mask, c.mask);
    expect_overlay_tiles_window();
  }
  EXPECT_EQ(canvas.targets_created(), created);
  EXPECT_EQ(canvas.live_targets(), 2u);
}

TEST_F(Render, ShadowPassMasksBehindWallsAndBlursAcrossThenDown) {
  draw();
  // The wall east of the eye leaves lit, dark and edge tiles.
  const render::ShadowTiles& tiles = Probe::shadow_tiles(renderer);
  for (const render::TileShade shade :
       {render::TileShade::Lit, render::TileShade::Dark, render::TileShade::Edge}) {
    EXPECT_NE(std::count(tiles.shade.begin(), tiles.shade.end(), shade), 0)
        << static_cast<int>(shade);
  }
  const auto across = across_pass();
  const auto down = ops_where(canvas, [&](const DrawOp& op) {
    return op.kind == OpKind::Texture && op.material == Probe::shadow_material(renderer);
  });
  const auto flat = ops_where(canvas, [&](const DrawOp& op) {
    return op.kind == OpKind::Rect && op.material == Probe::flat_material(renderer);
  });
  ASSERT_FALSE(across.empty());
  ASSERT_FALSE(down.empty());
  ASSERT_FALSE(flat.empty());
  // Across: parts of the mask into the same rows of the intermediate, stretched to its width.
  for (const DrawOp* a : across) {
    EXPECT_EQ(a->material, Probe::across_material(renderer));
    EXPECT_EQ(a->texture, Probe::shadow_target(renderer));
    ASSERT_TRUE(a->source);
    EXPECT_TRUE(close(a->source->x * 2.0f, a->rect().x));
    EXPECT_TRUE(close(a->source->w * 2.0f, a->rect().w));
    EXPECT_EQ(a->source->y, a->rect().y);
    EXPECT_EQ(a->source->h, a->rect().h);
  }
  // Down: parts of the intermediate laid over the window in the shadow colour, from the same
  // columns and the mask's rows.
  for (const DrawOp* d : down) {
    EXPECT_EQ(d->texture, Probe::across_target(renderer));
    EXPECT_FALSE(d->camera.render_target);
    ASSERT_TRUE(d->source);
    EXPECT_EQ(d->source->x, d->rect().x);
    EXPECT_EQ(d->source->w, d->rect().w);
    EXPECT_TRUE(close(d->source->y * 2.0f, d->rect().y));
    EXPECT_TRUE(close(d->source->h * 2.0f, d->rect().h));
  }
  for (const DrawOp* f : flat) EXPECT_FALSE(f->camera.render_target);
  expect_overlay_tiles_window();

  const auto uniforms = canvas.of_kind(OpKind::Uniform);
  // By tiles, both passes read single texels and weigh them, with no filtering on either target:
  // the mask's texels along each pass, their inverse and the taps' spacing in texels.
  const auto across_grid = platform::UniformValue::of(640.0f, 1.0f / 640.0f, 1.6f, 0.0f);
  const auto down_grid = platform::UniformValue::of(400.0f, 1.0f / 400.0f, 1.6f, 0.0f);
  const auto gloom = platform::UniformValue::of(0.02f, 0.025f, 0.035f, 0.93f);
  std::vector<std::pair<std::string, platform::UniformValue>> set;
  for (const DrawOp* u : uniforms) set.emplace_back(u->text, u->uniform);
  EXPECT_EQ(set,
            (std::vector<std::pair<std::string, platform::UniformValue>>{
                {"Grid", across_grid}, {"Grid", down_grid}, {"Gloom", gloom}, {"Gloom", gloom}}));
  EXPECT_EQ(canvas.render_target_filter(Probe::shadow_target(renderer)), platform::Filter::Nearest);
  EXPECT_EQ(canvas.render_target_filter(*Probe::across_target(renderer)),
            platform::Filter::Nearest);
  const auto mask = ops_where(canvas, [&](const DrawOp& op) {
    return op.kind == OpKind::Triangle && op.camera.render_target == Probe::shadow_target(renderer);
  });
  EXPECT_FALSE(mask.empty());
  EXPECT_EQ(mask.size() % 2, 0u);
  EXPECT_LT(index_of(canvas, mask.back()), index_of(canvas, across.front()));
  EXPECT_LT(index_of(canvas, across.back()), overlay_span().first);
  // The mask's camera is the view camera drawing into the target.
  EXPECT_EQ(mask[0]->camera.zoom, view_of(scene.eye, canvas.screen_size()).zoom);
  // After the overlay the world's shapes are plain again, and text uses the default material.
  for (auto i = overlay_span().second + 1; i < static_cast<std::ptrdiff_t>(canvas.ops().size());
       ++i) {
    const DrawOp& op = canvas.ops()[static_cast<std::size_t>(i)];
    if (op.kind == OpKind::Material || op.kind == OpKind::Uniform) continue;
    if (op.kind == OpKind::Text) {
      EXPECT_FALSE(op.material) << op.text;
    } else if (op.material) {
      EXPECT_EQ(*op.material, Probe::plain_material(renderer));
    }
  }
}

TEST_F(Render, HiddenEnemiesAreNeitherDrawnNorLabelledButAlliesAre) {
  // Points at x = 5 lie beyond the wall as seen from the eye, while (-5, 5) is on the eye's side.
  // The ally is put behind the wall too, so its being drawn shows that only enemies are subject to
  // line of sight.
  scene.bodies = {body(Relation::Enemy, {5.0f, 0.0f}, 1, "hidden"),
                  body(Relation::Enemy, {-5.0f, 5.0f}, 2, "seen"),
                  body(Relation::Ally, {5.0f, 1.0f}, 3, "pal")};
  draw();
  const auto enemies = discs(kEnemy);
  ASSERT_EQ(enemies.size(), 1u);
  EXPECT_TRUE(close(enemies[0]->points[0], Point{-5.0f, 5.0f}));
  EXPECT_EQ(canvas.find_text("hidden"), nullptr);
  ASSERT_NE(canvas.find_text("seen"), nullptr);
  const DrawOp* pal = canvas.find_text("pal");
  ASSERT_NE(pal, nullptr);
  EXPECT_TRUE(close(pal->color, kAlly));
  // Visible enemies lie under the overlay; allies and the local body above it.
  const auto [overlay_from, overlay_to] = overlay_span();
  ASSERT_GE(overlay_from, 0);
  EXPECT_LT(index_of(canvas, enemies[0]), overlay_from);
  EXPECT_GT(index_of(canvas, discs(kAlly)[0]), overlay_to);
  EXPECT_GT(index_of(canvas, discs({0.97f, 0.52f, 0.16f, 1.0f})[0]), overlay_to);
  // The tag sits centred 0.75 m above the body, in pixels.
  const Point above =
      canvas.world_to_screen(view_of(scene.eye, canvas.screen_size()), {-5.0f, 5.0f - 0.75f});
  const DrawOp* seen = canvas.find_text("seen");
  // Text is positioned by its left end, so half the measured width at size 20 is added to get back
  // to the centre.
  EXPECT_TRUE(close(seen->points[0].x + canvas.measure_text("seen", 20) / 2.0f, above.x));
  EXPECT_TRUE(close(seen->points[0].y, above.y));
}

TEST_F(Render, EffectsLieAboveOrBelowTheShadowAsTheyShould) {
  scene.bullets = {{{-2.0f, 0.0f}, {1.0f, 0.0f}}};
  effects.particles = {{{-3.0f, 0.0f}, {}, 0.0f, false}};
  effects.swings = {{{-5.0f, 0.0f}, {1.0f, 0.0f}, 1.2f, 0.11f, true}};
  effects.flashes = {{{-4.0f, 0.0f}, {1.0f, 0.0f}, 0.0f}};
  draw();
  const auto [overlay_from, overlay_to] = overlay_span();
  ASSERT_GE(overlay_from, 0);
  // Gives the index of the first matching op, or -1 when there is none.
  const auto first = [&](auto pred) {
    const auto found = ops_where(canvas, pred);
    return found.empty() ? std::ptrdiff_t{-1} : index_of(canvas, found[0]);
  };
  // Ops carry no label, so each effect is recognised by its stroke width or radius. Width 0.06 is
  // shared with the hit marker's strokes, so the bullet needs its colour checked as well.
  const auto bullet = first([](const DrawOp& op) {
    return op.kind == OpKind::Line && close(op.thickness, 0.06f) &&
           close(op.color, {1.0f, 0.92f, 0.55f, 1.0f});
  });
  const auto spark =
      first([](const DrawOp& op) { return op.kind == OpKind::Circle && close(op.radius, 0.09f); });
  const auto arc =
      first([](const DrawOp& op) { return op.kind == OpKind::Line && close(op.thickness, 0.1f); });
  const auto flash =
      first([](const DrawOp& op) { return op.kind == OpKind::Circle && close(op.radius, 0.16f); });
  // A missing op has index -1, which would pass the "before the overlay" checks, so these two must
  // be shown to exist. The arc and the flash need no such guard: -1 is not greater than the
  // overlay's end.
  ASSERT_GE(bullet, 0);
  ASSERT_GE(spark, 0);
  EXPECT_LT(bullet, overlay_from);
  EXPECT_LT(spark, overlay_from);
  EXPECT_GT(arc, overlay_to);
  EXPECT_GT(flash, overlay_to);
  const auto arcs = ops_where(canvas, [](const DrawOp& op) {
    return op.kind == OpKind::Line && close(op.thickness, 0.1f);
  });
  EXPECT_EQ(arcs.size(), 12u);
}

// Dark tiles with nothing but floor beneath are written in the floor's shadowed colour; those over
// a piece, an enemy, a bullet, a particle or off the floor are blended as before.
TEST_F(Render, DarkTilesOverBareFloorAreWrittenInItsShadowedColour) {
  scene.bodies = {body(Relation::Enemy, {6.0f, 0.5f}, 7)};
  scene.bullets = {{{7.0f, -3.0f}, {1.0f, 0.0f}}};
  effects.particles = {{{5.0f, 3.0f}, {0.0f, 0.0f}, 0.1f, false}};
  draw();
  const auto written = [&](platform::MaterialId material) {
    return ops_where(canvas, [&](const DrawOp& op) {
      return op.kind == OpKind::Rect && op.material == material;
    });
  };
  const auto bare = written(Probe::dark_floor_material(renderer));
  ASSERT_FALSE(bare.empty());
  ASSERT_FALSE(written(*Probe::flat_material(renderer)).empty());
  for (const DrawOp* op : bare) {
    EXPECT_TRUE(close(op->color, render::kDarkFloor) || close(op->color, render::kDarkClear));
  }
  const Camera2D view = view_of(scene.eye, canvas.screen_size());
  const auto on_bare = [&](Vec2 p) {
    const Point at = platform::world_to_screen(view, canvas.screen_size(), p);
    return std::any_of(bare.begin(), bare.end(), [&](const DrawOp* op) {
      const platform::Rect r = op->rect();
      return at.x >= r.x && at.x <= r.x + r.w && at.y >= r.y && at.y <= r.y + r.h;
    });
  };
  // The enemy and its barrel's reach, the bullet's two ends, the particle, the wall's shadowed
  // face.
  for (const Vec2 p : {Vec2{6.0f, 0.5f}, Vec2{7.2f, 0.5f}, Vec2{7.0f, -3.0f}, Vec2{5.8f, -3.0f},
                       Vec2{5.0f, 3.0f}, Vec2{1.0f, 0.0f}}) {
    EXPECT_FALSE(on_bare(p)) << p.x << ", " << p.z;
  }
  EXPECT_TRUE(on_bare({8.5f, -6.0f})) << "bare floor deep in the shadow";
  // Off the floor the shadow darkens the clear colour; along the floor's edge it blends.
  const auto color_at = [&](Vec2 p) -> std::optional<Color> {
    const Point at = platform::world_to_screen(view, canvas.screen_size(), p);
    for (const DrawOp* op : bare) {
      const platform::Rect r = op->rect();
      if (at.x >= r.x && at.x <= r.x + r.w && at.y >= r.y && at.y <= r.y + r.h) return op->color;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(color_at({8.5f, -6.0f}));
  EXPECT_TRUE(close(*color_at({8.5f, -6.0f}), render::kDarkFloor));
  ASSERT_TRUE(color_at({13.0f, 1.0f}));
  EXPECT_TRUE(close(*color_at({13.0f, 1.0f}), render::kDarkClear));
  EXPECT_FALSE(color_at({10.0f, 1.0f})) << "the floor's edge";
  expect_overlay_tiles_window();

  // The shadow step timed alone lies over nothing drawn yet, so all of it is blended.
  canvas.reset_ops();
  Probe::draw_shadow(renderer, scene, view);
  EXPECT_TRUE(written(Probe::dark_floor_material(renderer)).empty());
  EXPECT_FALSE(written(*Probe::flat_material(renderer)).empty());
}

// On a GPU the separable blur covers the whole window in two passes and classifies nothing; a
// batching canvas takes tiles only on a software rasteriser.
TEST_F(Render, WithoutTilesTheBlurCoversTheWholeWindowInTwoPasses) {
  const auto tiled_on = [](platform::Rasteriser rasteriser) {
    platform::NullBackend backend(rasteriser);
    platform::BatchCanvas batching(backend, platform::Font::builtin());
    return Probe::blurs_by_tiles(Renderer::create(batching).value());
  };
  EXPECT_TRUE(tiled_on(platform::Rasteriser::Software));
  EXPECT_FALSE(tiled_on(platform::Rasteriser::Gpu));
  EXPECT_FALSE(Probe::blurs_by_tiles(Renderer::create(canvas).value()));

  for (const Size window : {Size{1280, 800}, Size{1001, 601}}) {
    canvas.set_screen_size(window);
    renderer = Probe::create(canvas, ShadowBlur::Separable, ShadowTiling::WholeWindow).value();
    draw();
    const Size mask = render::shadow_size(window);
    const Size across = render::across_size(window);
    const auto across_ops = across_pass();
    ASSERT_EQ(across_ops.size(), 1u);
    EXPECT_EQ(across_ops[0]->material, Probe::across_material(renderer));
    EXPECT_EQ(across_ops[0]->texture, Probe::shadow_target(renderer));
    ASSERT_TRUE(across_ops[0]->source);
    const auto whole = [](Size s) {
      return platform::Rect{0.0f, 0.0f, static_cast<float>(s.width), static_cast<float>(s.height)};
    };
    EXPECT_EQ(*across_ops[0]->source, whole(mask));
    EXPECT_EQ(across_ops[0]->rect(), whole(across));
    // Filtered taps, as a GPU reads them best.
    EXPECT_EQ(canvas.render_target_filter(Probe::shadow_target(renderer)),
              platform::Filter::Linear);
    EXPECT_EQ(canvas.render_target_filter(*Probe::across_target(renderer)),
              platform::Filter::Linear);
    const auto laid = overlay();
    ASSERT_EQ(laid.size(), 1u);
    EXPECT_EQ(laid[0]->material, Probe::shadow_material(renderer));
    EXPECT_EQ(laid[0]->texture, Probe::across_target(renderer));
    ASSERT_TRUE(laid[0]->source);
    EXPECT_EQ(*laid[0]->source, whole(across));
    EXPECT_EQ(laid[0]->rect(), whole(window));
    EXPECT_TRUE(Probe::shadow_tiles(renderer).shade.empty());
    const double pixels = static_cast<double>(window.width) * window.height;
    EXPECT_EQ(Probe::shadow_work(renderer).down, pixels);
    EXPECT_EQ(Probe::shadow_work(renderer).flat, 0.0);
    EXPECT_EQ(Probe::shadow_work(renderer).bare, 0.0);
    EXPECT_EQ(Probe::shadow_work(renderer).texture_reads(),
              7.0 * across.width * across.height + 7.0 * pixels);
    // Both passes in the tiles' places: across before the window is touched, down over the world.
    const auto floor = ops_where(canvas, [](const DrawOp& op) {
      return op.kind == OpKind::Rect && !op.camera.render_target && close(op.color, render::kFloor);
    });
    ASSERT_EQ(floor.size(), 1u);
    EXPECT_LT(index_of(canvas, across_ops[0]), index_of(canvas, floor[0]));
    EXPECT_GT(index_of(canvas, laid[0]), index_of(canvas, floor[0]));
  }
}

// What benchmarks price the shadow against: the same frame with no mask, blur or overlay.
TEST_F(Render, WithoutTheShadowTheFrameIsTheSameButForIt) {
  draw();
  RecordingCanvas bare{canvas.screen_size()};
  Renderer none = Probe::create(bare, ShadowBlur::None).value();
  none.draw(scene, effects, view_of(scene.eye, bare.screen_size()), {-3.0f, 1.0f},
            DrawFrame{1.0, 0.016f, {}});
  const auto shapes = [](const RecordingCanvas& c, auto keep) {
    std::vector<std::pair<OpKind, Point>> out;
    for (const DrawOp& op : c.ops()) {
      if (op.kind != OpKind::Uniform && op.kind != OpKind::Material && keep(op)) {
        out.emplace_back(op.kind, op.points[0]);
      }
    }
    return out;
  };
  const auto laid = overlay();
  ASSERT_FALSE(laid.empty());
  const auto outside_the_shadow = [&](const DrawOp& op) {
    return !op.camera.render_target && std::find(laid.begin(), laid.end(), &op) == laid.end();
  };
  EXPECT_TRUE(std::none_of(bare.ops().begin(), bare.ops().end(),
                           [](const DrawOp& op) { return op.camera.render_target.has_value(); }));
  EXPECT_EQ(shapes(bare, [](const DrawOp&) { return true; }), shapes(canvas, outside_the_shadow));
}

TEST_F(Render, TrailHoldsForAThirdOfASecondThenFallsToTheNewHealth) {
  TrailMap trails;
  std::vector<Body> bodies = {body(Relation::Enemy, {}, 7)};
  render::update_trails(trails, bodies, 0.1f);
  bodies[0].health = 0.5f;
  // Worked through in steps of 0.1 s: the trail holds at 1.0 for three updates, 0.3 s in all. The
  // fourth passes a third of a second and takes a full step of 0.15, which is 1.5 per second. It
  // goes on through 0.85, 0.7 and 0.55, then stops at the health of 0.5 instead of passing below
  // it.
  const float expected[] = {1.0f, 1.0f, 1.0f, 0.85f, 0.7f, 0.55f, 0.5f, 0.5f};
  for (const float level : expected) {
    render::update_trails(trails, bodies, 0.1f);
    EXPECT_NEAR(trails.at(7).shown, level, 1e-5f);
  }
  bodies[0].health = 0.9f;  // a gain lifts the trail at once
  render::update_trails(trails, bodies, 0.1f);
  EXPECT_FLOAT_EQ(trails.at(7).shown, 0.9f);
  bodies.clear();  // the body left: its record goes with it
  render::update_trails(trails, bodies, 0.1f);
  EXPECT_TRUE(trails.empty());
}

TEST_F(Render, TheTrailShowsAsAWhiteBarBehindTheHealth) {
  scene.bodies = {body(Relation::Ally, {-4.0f, 3.0f}, 9)};
  draw();
  scene.bodies[0].health = 0.5f;
  draw(0.1f);
  const auto white = ops_where(canvas, [](const DrawOp& op) {
    return op.kind == OpKind::Rect && close(op.color, {1.0f, 1.0f, 1.0f, 1.0f}) &&
           close(op.extent.y, 0.1f);
  });
  ASSERT_EQ(white.size(), 1u);
  EXPECT_TRUE(close(white[0]->extent.x, 0.8f));
  EXPECT_TRUE(close(white[0]->points[0], Point{-4.4f, 2.4f}));
  const DrawOp* fill = white[0] + 1;
  EXPECT_TRUE(close(fill->extent.x, 0.4f));
  EXPECT_TRUE(Probe::trails(renderer).contains(9));
  EXPECT_FALSE(Probe::trails(renderer).contains(kPracticeMeId));  // the local body has none
}

TEST_F(Render, ReloadRingFillsInTwentyFourSegments) {
  const struct {
    float progress;
    int segments;
  } cases[] = {{0.0f, 0}, {0.01f, 1}, {0.95f, 23}, {0.96f, 24}, {1.0f, 24}, {kNaN, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(render::reload_segments(c.progress), c.segments) << c.progress;
    scene.reload_progress = c.progress;
    draw();
    const auto ring = ops_where(canvas, [](const DrawOp& op) {
      return op.kind == OpKind::Line && close(op.thickness, 0.07f);
    });
    EXPECT_EQ(static_cast<int>(ring.size()), c.segments) << c.progress;
    if (!ring.empty()) {  // starts straight up
      EXPECT_TRUE(close(ring[0]->points[0], Point{-5.0f, -0.5f}));
    }
  }
}

TEST_F(Render, KillMarkerHidesASimultaneousHitMarker) {
  effects.kill_marker = 0.35f;
  effects.hit_marker = 0.15f;
  draw();
  const auto thick = ops_where(canvas, [](const DrawOp& op) {
    return op.kind == OpKind::Line && close(op.thickness, 0.09f);
  });
  ASSERT_EQ(thick.size(), 4u);
  EXPECT_TRUE(close(thick[0]->color, {1.0f, 0.25f, 0.25f, 1.0f}));
  // Four diagonal strokes run inwards from 0.64 to 0.32 units off the marker's centre, here the
  // upper left one.
  EXPECT_TRUE(close(thick[0]->points[0], Point{-3.0f - 0.64f, 1.0f - 0.64f}));
  EXPECT_TRUE(close(thick[0]->points[1], Point{-3.0f - 0.32f, 1.0f - 0.32f}));
  EXPECT_TRUE(ops_where(canvas, [](const DrawOp& op) {
                return op.kind == OpKind::Line && close(op.thickness, 0.06f) &&
                       close(op.color.r, 1.0f) && close(op.color.g, 1.0f) && op.color.a > 0.9f;
              }).empty());
  // The hit marker was left at 0.15 throughout, so its four strokes appearing now show that it had
  // been hidden and not cleared.
  effects.kill_marker = 0.0f;
  draw();
  EXPECT_EQ(ops_where(canvas,
                      [](const DrawOp& op) {
                        return op.kind == OpKind::Line && close(op.thickness, 0.06f) &&
                               close(op.color, {1.0f, 1.0f, 1.0f, 1.0f});
                      })
                .size(),
            4u);
}

TEST_F(Render, BodiesShowShoveWeaponAndPan) {
  // The 4 is the id of the body below; a shove acts on the body whose id it names.
  effects.shoves = {{{1.0f, 0.0f}, 4, 0.07f}};
  Body target = body(Relation::Enemy, {-5.0f, 4.0f}, 4);
  target.gun.reset();  // practice targets hold nothing
  RecordingCanvas c;
  render::draw_body(c, target, effects, std::nullopt);
  // Shoved half-way: centre moved 0.045 m, radius 0.318, a flash disc on top.
  const auto circles = c.of_kind(OpKind::Circle);
  ASSERT_EQ(circles.size(), 2u);
  EXPECT_TRUE(close(circles[0]->points[0], Point{-4.955f, 4.0f}));
  EXPECT_TRUE(close(circles[0]->radius, 0.318f));
  EXPECT_TRUE(close(circles[1]->color, {1.0f, 1.0f, 1.0f, 0.425f}));
  EXPECT_EQ(c.count(OpKind::Line), 0u);  // no weapon
  EXPECT_EQ(c.count(OpKind::CircleOutline), 1u);

  c.reset_ops();
  Body me = body(Relation::Me, {0.0f, 0.0f}, kPracticeMeId);
  me.gun = GunLook{Category::Melee, FireMode::Melee};
  me.aim = {1.0f, 0.0f};
  effects.swings = {{{}, {1.0f, 0.0f}, 1.0f, 0.0f, true}};  // the pan starts 50 degrees back
  render::draw_body(c, me, effects, std::nullopt);
  EXPECT_EQ(c.count(OpKind::CircleOutline), 0u);
  const auto handle = c.of_kind(OpKind::Line);
  ASSERT_EQ(handle.size(), 1u);
  const Point end = handle[0]->points[1] - handle[0]->points[0];
  // 50 degrees is 0.8726646 radians, and negative here because the handle starts that far behind
  // an aim along +x.
  EXPECT_NEAR(std::atan2(end.y, end.x), -0.8726646f, 1e-4f);

  c.reset_ops();
  me.gun = GunLook{Category::Sniper, FireMode::Semi};
  me.swapping = true;
  // The swing set above is still in the effects and must not turn a gun's barrel. The barrel stays
  // along x, 0.4 x 1.15 = 0.46 long less the kick of 0.1, which leaves 0.36.
  effects.gun_kick = 0.1f;
  render::draw_body(c, me, effects, std::nullopt);
  const auto barrel = c.of_kind(OpKind::Line);
  ASSERT_EQ(barrel.size(), 1u);
  EXPECT_TRUE(close(barrel[0]->points[1].x - barrel[0]->points[0].x, 0.4f * 1.15f - 0.1f));
}

TEST_F(Render, PiecesDrawMarkingsFirstWithTheirColours) {
  draw();
  const auto pad = ops_where(canvas, [](const DrawOp& op) {
    return op.kind == OpKind::Triangle && close(op.color, {0.27f, 0.52f, 0.86f, 1.0f});
  });
  const auto wall = ops_where(canvas, [](const DrawOp& op) {
    return op.kind == OpKind::Triangle && close(op.color, {0.55f, 0.57f, 0.60f, 1.0f});
  });
  ASSERT_EQ(pad.size(), 2u);
  ASSERT_EQ(wall.size(), 2u);
  EXPECT_LT(index_of(canvas, pad[0]), index_of(canvas, wall[0]));  // listed after, drawn before
  RecordingCanvas c;
  // Drawn alone on a fresh canvas, so that the line count belongs to this piece only.
  render::draw_piece(c, Piece{PieceKind::Cabin, {}, {2.0f, 2.0f}, 0.0f, false});
  ASSERT_EQ(c.count(OpKind::Line), 4u);
  EXPECT_TRUE(close(c.of_kind(OpKind::Line)[0]->color, {0.9f, 0.9f, 0.86f, 1.0f}));
}

TEST_F(Render, DamageNumbersRiseAndGlowFacesTheAttacker) {
  effects.damage_numbers = {{{-3.0f, 0.0f}, 2, 24.5f, 0.0f, true}};
  effects.indicator = Indicator{{1.0f, 0.0f}, 0.0f};
  draw();
  // 24.5 is shown as 25, so halves round up and not to the nearest even number.
  const auto copies = ops_where(canvas, [](const DrawOp& op) { return op.text == "25"; });
  ASSERT_EQ(copies.size(), 2u);  // the shadow, then the number
  EXPECT_TRUE(close(copies[0]->color, {0.0f, 0.0f, 0.0f, 0.7f}));
  const DrawOp* number = copies[1];
  // The size scales with the window's height against 1080 and is cut to a whole number: 800 x 34 x
  // 1.5 / 1080 = 37.8, so 37.
  EXPECT_EQ(number->size, static_cast<int>(800.0f * 34.0f * 1.5f / 1080.0f));
  EXPECT_TRUE(close(number->color, {1.0f, 0.85f, 0.3f, 1.0f}));
  // The right edge glows most: (0.6 + 0.15) x 0.32 in its outermost band, ten bands of 9.6
  // pixels counted from that edge, in one strip.
  std::map<std::string, platform::UniformValue> uniforms;
  std::optional<std::map<std::string, platform::UniformValue>> right;
  for (const DrawOp& op : canvas.ops()) {
    // Replays the uniforms in order, so that when the right-hand strip turns up the map holds the
    // values in force for that draw. The copy is needed because later strips overwrite them.
    if (op.kind == OpKind::Uniform) uniforms[op.text] = op.uniform;
    if (op.kind == OpKind::Rect && close(op.color.r, 0.85f) &&
        close(op.points[0].x + op.extent.x, 1280.0f) && close(op.extent.y, 800.0f)) {
      EXPECT_TRUE(close(op.extent.x, 96.0f));
      right = uniforms;
    }
  }
  ASSERT_TRUE(right.has_value());
  const auto& glow = (*right)["Glow"].v;
  const auto& edge = (*right)["Edge"].v;
  EXPECT_TRUE(close(glow[0], 0.75f * 0.32f));
  EXPECT_TRUE(close(glow[1], 9.6f));
  // Taken as factors of x and y plus an offset, these give 1280 - x, a pixel's distance from the
  // right edge.
  EXPECT_TRUE(close(edge[0], -1.0f) && close(edge[1], 0.0f) && close(edge[2], 1280.0f));
}

// A glow's inner bands fade to nothing as it ages: the strips leave out only bands whose opacity
// rounds to no level at all.
TEST_F(Render, AFadingGlowLeavesOutOnlyTheBandsThatRoundToNothing) {
  const float band = 9.6f;
  for (const float age : {0.0f, 0.1f, 0.3f, 0.45f}) {
    effects.indicator = Indicator{{1.0f, 0.0f}, age};
    draw();
    float a = 0.0f;
    int strips = 0;
    for (const DrawOp& op : canvas.ops()) {
      // Each strip is judged by the glow value most recently set before it, so this has to be read
      // in op order.
      if (op.kind == OpKind::Uniform && op.text == "Glow") a = op.uniform.v[0];
      if (op.kind != OpKind::Rect || !close(op.color, {0.85f, 0.05f, 0.05f, 1.0f})) continue;
      ++strips;
      int shown = 0;
      for (int k = 0; k < 10; ++k) {
        const float fade = 1.0f - static_cast<float>(k) / 10.0f;
        // Finds how many bands still reach at least one alpha level. Band k has the strength a x
        // (1 - k / 10) squared; with a = 0.24 the last band has 0.0024, or 0.6 of a level out of
        // 255, which rounds to 1, so all ten must be drawn.
        if (platform::color_bytes({0.0f, 0.0f, 0.0f, a * fade * fade})[3] > 0) shown = k + 1;
      }
      // A strip runs along a window edge, so its shorter side is its depth.
      const float deep = std::min(op.extent.x, op.extent.y);
      EXPECT_GE(deep, static_cast<float>(shown) * band - 1e-3f) << "age " << age;
      EXPECT_LE(deep, 10.0f * band + 1.0f) << "age " << age;
      if (age > 0.4f) {
        EXPECT_LT(deep, 9.0f * band) << "the faintest glow still draws its inner bands";
      }
    }
    EXPECT_EQ(strips, 4) << "age " << age;
  }
}

TEST_F(Render, BadInputDrawsNothingHarmfulAndTheNextSaneFrameIsWhole) {
  // What a fresh renderer draws for the sane scene.
  scene.bodies = {body(Relation::Ally, {-4.0f, 3.0f}, 9, "pal")};
  RecordingCanvas fresh_canvas(canvas.screen_size());
  Renderer fresh = Probe::create(fresh_canvas, ShadowBlur::Separable, ShadowTiling::Tiles).value();
  fresh.draw(scene, effects, view_of(scene.eye, canvas.screen_size()), {-3.0f, 1.0f},
             DrawFrame{1.0, 0.016f, {}});

  Scene bad = scene;
  bad.eye = {kNaN, kInf};
  bad.half_size = {kInf, kNaN};
  bad.me->position = {kNaN, 0.0f};
  bad.me->aim = {kInf, kNaN};
  bad.bodies = {body(Relation::Enemy, {kInf, kNaN}, 3, "\xff\xfe bad \xe2\x98"),
                body(Relation::Ally, {-4.0f, 3.0f}, 9, "\xf0\x9f\x98\x80 \u2603 \u00e9", kNaN)};
  bad.bullets = {{{kNaN, 1.0f}, {kInf, 0.0f}}};
  bad.reload_progress = kInf;
  bad.feed = {{"\xc3", "\xf4\x90\x80\x80", Relation::Me, Relation::Enemy}};
  bad.ammo = 4294967295u;
  bad.magazine = 4294967295u;
  bad.score = online_score();
  bad.score->time_left = kNaN;
  bad.ping_ms = 4294967295u;
  bad.message = std::string("\x80\x80 unknown \U0001F600");
  Effects wild;
  wild.particles = {{{kNaN, kNaN}, {kInf, kInf}, kNaN, true}};
  wild.damage_numbers = {{{kInf, 0.0f}, 9, kNaN, kNaN, false},
                         {{0.0f, 0.0f}, 9, 1e30f, 0.1f, true}};
  wild.indicator = Indicator{{kNaN, kNaN}, kNaN};
  wild.kill_marker = kInf;
  wild.gun_kick = kNaN;
  wild.banner = "\xe2\x82";
  for (const Size window : {Size{0, 0}, Size{1, 1}, Size{7, 3000}, Size{1280, 800}}) {
    canvas.set_screen_size(window);
    canvas.reset_ops();
    renderer.draw(bad, wild, view_of(bad.eye, window), {kNaN, kInf},
                  DrawFrame{kInf, kNaN, {kNaN, kNaN}});
  }
  draw();
  ASSERT_EQ(canvas.ops().size(), fresh_canvas.ops().size());
  for (std::size_t i = 0; i < canvas.ops().size(); ++i) {
    EXPECT_TRUE(same_op(canvas.ops()[i], fresh_canvas.ops()[i])) << "op " << i;
  }
}

}  // namespace
}  // namespace tarvex::testing
