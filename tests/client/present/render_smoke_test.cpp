// Draws the fixed practice and online frames in the real window (Xvfb with Mesa's software
// OpenGL in CI), writes them as PNG files and checks the pixels that matter: the floor's colour,
// the shadow over what lies behind a wall, the HUD's health digits; then resizes and minimises
// the window every frame and checks that the next frame is whole again.
//
// The pictures go to $TARVEX_ARTIFACTS, else the build folder's "artifacts"; `--png DIR` puts
// them where a person wants to look at them.
#include "client/platform/batch_canvas.hpp"
#include "client/platform/window.hpp"
#include "client/present/hud.hpp"
#include "client/present/renderer_probe.hpp"
#include "client/present/stencil.hpp"
#include "core/rules/sight.hpp"
#include "render_scenes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvex {
namespace {

using Probe = RendererProbe;
using platform::Color;
using platform::Image;
using platform::Point;
using platform::Size;
using platform::Window;

std::filesystem::path g_png_dir;

std::string artifact(std::string_view name) {
  std::filesystem::create_directories(g_png_dir);
  return (g_png_dir / (std::string(name) + ".png")).string();
}

std::array<int, 3> rgb(const Image& image, Point p) {
  const auto px = image.at(static_cast<int>(p.x), static_cast<int>(p.y));
  return {px[0], px[1], px[2]};
}

::testing::AssertionResult near(const Image& image, Point p, Color c, int tolerance) {
  const auto px = rgb(image, p);
  const float want[3] = {c.r, c.g, c.b};
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::abs(px[i] - static_cast<int>(std::lround(want[i] * 255.0f))) > tolerance) {
      return ::testing::AssertionFailure()
             << "pixel (" << p.x << ", " << p.y << ") is " << px[0] << "," << px[1] << "," << px[2]
             << ", wanted " << want[0] * 255.0f << "," << want[1] * 255.0f << ","
             << want[2] * 255.0f;
    }
  }
  return ::testing::AssertionSuccess();
}

bool in_piece(std::span<const Piece> pieces, Vec2 p, float margin) {
  for (const Piece& piece : pieces) {
    const auto c = piece.footprint();
    bool inside = true;
    for (std::size_t i = 0; i < 4 && inside; ++i) {
      const Vec2 edge = c[(i + 1) % 4] - c[i];
      // Corners run clockwise on screen, so inside is on the right of each edge.
      inside = cross(edge, p - c[i]) >= -margin * length(edge);
    }
    if (inside) return true;
  }
  return false;
}

// Floor points well clear of pieces, bodies, bullets and the HUD, whose whole neighbourhood is
// seen (lit) or hidden (shadowed) from the eye.
struct Probes {
  std::optional<Point> lit;
  std::optional<Point> hidden;
};

Probes find_probes(const samples::MatchFrame& frame, const platform::Camera2D& view, Size screen) {
  const Scene& scene = frame.scene;
  Probes out;
  const auto clear_of_things = [&](Vec2 p) {
    if (in_piece(scene.pieces, p, 0.6f)) return false;
    for (const Body& b : scene.bodies) {
      if (length(b.position - p) < 1.6f) return false;
    }
    for (const SceneBullet& b : scene.bullets) {
      if (length(b.position - p) < 2.0f) return false;
    }
    for (const Particle& q : frame.effects.particles) {
      if (length(q.position - p) < 1.0f) return false;
    }
    if (length(p - scene.eye) < 1.5f ||
        length(p - Vec2{frame.crosshair.x, frame.crosshair.y}) < 1.5f) {
      return false;
    }
    return std::abs(p.x) < scene.half_size.x - 0.5f && std::abs(p.z) < scene.half_size.z - 0.5f;
  };
  const auto all_seen = [&](Vec2 p, bool want) {
    for (float dx = -1.0f; dx <= 1.0f; dx += 0.5f) {
      for (float dz = -1.0f; dz <= 1.0f; dz += 0.5f) {
        if (sight::can_see(scene.pieces, scene.eye, p + Vec2{dx, dz}) != want) return false;
      }
    }
    return true;
  };
  const float w = static_cast<float>(screen.width);
  const float h = static_cast<float>(screen.height);
  for (float z = -12.0f; z <= 12.0f; z += 0.5f) {
    for (float x = -20.0f; x <= 20.0f; x += 0.5f) {
      const Vec2 p = scene.eye + Vec2{x, z};
      const Point px = platform::world_to_screen(view, screen, p);
      // The HUD keeps to the corners and the top and bottom bands.
      if (px.x < 0.25f * w || px.x > 0.75f * w || px.y < 0.2f * h || px.y > 0.72f * h) continue;
      if (!clear_of_things(p)) continue;
      if (!out.lit && all_seen(p, true)) out.lit = px;
      if (!out.hidden && all_seen(p, false)) out.hidden = px;
    }
  }
  return out;
}

class RenderSmoke : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "x11", 1);
    platform::WindowConfig config;
    // A second run takes the desktop-OpenGL context that macOS gets, with adapted shaders.
    if (const char* gl = std::getenv("TARVEX_SMOKE_GL");
        gl != nullptr && gl == std::string("desktop")) {
      config.context = platform::ContextChoice::DesktopOnly;
    }
    auto opened = Window::open(config);
    if (!opened) {
      std::fprintf(stderr, "cannot open the window: %s\n", opened.error().c_str());
      return;
    }
    window_ = new Window(std::move(*opened));
    auto renderer = Renderer::create(window_->canvas());
    if (!renderer) {
      std::fprintf(stderr, "%s\n", renderer.error().c_str());
      return;
    }
    renderer_ = new Renderer(std::move(*renderer));
  }
  static void TearDownTestSuite() {
    delete renderer_;
    delete window_;
    renderer_ = nullptr;
    window_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(window_, nullptr);
    ASSERT_NE(renderer_, nullptr);
  }

  // Draws one frame and returns it as captured. `later` moves the clock on, so a weapon-swap
  // animation started by an earlier frame is over in the picture. Every frame passes for a 60th
  // of a second whatever it took to draw, so the health trails (which fall by the frame times)
  // show the same in a picture on every run, on a busy machine too.
  static Image draw(const samples::MatchFrame& frame, double later = 0.0) {
    return draw(*renderer_, frame, later);
  }
  static Image draw(Renderer& renderer, const samples::MatchFrame& frame, double later) {
    const Size screen = window_->canvas().screen_size();
    return draw(renderer, frame, samples::follow_camera(frame.scene.eye, screen), later);
  }
  static Image draw(Renderer& renderer, const samples::MatchFrame& frame,
                    const platform::Camera2D& view, double later) {
    window_->begin_frame();
    renderer.draw(frame.scene, frame.effects, view, frame.crosshair,
                  DrawFrame{window_->clock().time() + later, 1.0f / 60.0f, {}});
    Image image = window_->capture();
    window_->present();
    return image;
  }

  static void check(const samples::MatchFrame& frame, const Image& image) {
    const Size screen = window_->drawing_size();
    ASSERT_EQ(image.size, screen);
    const auto view = samples::follow_camera(frame.scene.eye, screen);
    const Probes probes = find_probes(frame, view, screen);
    ASSERT_TRUE(probes.lit && probes.hidden) << "no probe points in this frame";
    EXPECT_TRUE(near(image, *probes.lit, render::kFloor, 6)) << "floor in sight";
    // Behind a wall the floor is nearly covered by the shadow colour.
    const Color gloomed{render::kFloor.r * 0.07f + render::kGloom.r * 0.93f,
                        render::kFloor.g * 0.07f + render::kGloom.g * 0.93f,
                        render::kFloor.b * 0.07f + render::kGloom.b * 0.93f, 1.0f};
    EXPECT_TRUE(near(image, *probes.hidden, gloomed, 8)) << "floor behind a wall";

    // The first health digit's top bar, lit in the health colour.
    const float s = hud::ui_scale(screen);
    const float digits_h = 26.0f * s;
    const float u = digits_h / 7.0f;
    const float health = frame.scene.me ? frame.scene.me->health : 0.0f;
    const std::string number = std::to_string(static_cast<int>(std::lround(health * 100.0f)));
    const float left = 422.0f * s - stencil::width(number, digits_h);
    const float top = static_cast<float>(screen.height) - 52.0f * s - 13.0f * s;
    const stencil::Bar bar = stencil::glyph(static_cast<char32_t>(number[0]))[0];
    const Point lit{left + u * (bar.x0 + bar.x1) * 0.5f, top + u * (bar.y0 + bar.y1) * 0.5f};
    EXPECT_TRUE(near(image, lit, hud::health_color(health), 40)) << "health digit";
  }

  static Window* window_;
  static Renderer* renderer_;
};
Window* RenderSmoke::window_ = nullptr;
Renderer* RenderSmoke::renderer_ = nullptr;

TEST_F(RenderSmoke, PracticeFrame) {
  const auto frame = samples::practice_frame();
  draw(*frame);  // records the weapon, which may start a swap animation
  const Image image = draw(*frame, 1.0);
  const auto written = platform::write_png(image, artifact("render_practice"));
  ASSERT_TRUE(written.has_value()) << written.error();
  check(*frame, image);
}

TEST_F(RenderSmoke, OnlineFrame) {
  const auto frame = samples::online_frame();
  draw(*frame);
  const Image image = draw(*frame, 1.0);
  const auto written = platform::write_png(image, artifact("render_online"));
  ASSERT_TRUE(written.has_value()) << written.error();
  check(*frame, image);
}

TEST_F(RenderSmoke, ResizesAndMinimisingLeaveTheNextFrameWhole) {
  const auto frame = samples::online_frame();
  for (int i = 0; i < 12; ++i) {
    window_->set_size({300 + 97 * i, 200 + 61 * i});
    (void)draw(*frame);
  }
  window_->minimize();
  for (int i = 0; i < 3; ++i) (void)draw(*frame);
  window_->restore();
  window_->set_size({1280, 800});
  for (int i = 0; i < 3; ++i) (void)draw(*frame);
  const Image image = draw(*frame, 1.0);
  (void)platform::write_png(image, artifact("render_online_after_resizes"));
  EXPECT_EQ(window_->canvas().render_target_size(Probe::shadow_target(*renderer_)),
            render::shadow_size(window_->drawing_size()));
  check(*frame, image);
}

// The damage glow laid over the same frame drawn without it: in the middle of each of its ten
// bands the colour blended at that band's own opacity, as the vertex colour of a rectangle per
// band would carry it, and nothing past the last band.
TEST_F(RenderSmoke, DamageGlowFadesBandByBandFromTheEdge) {
  auto frame = samples::online_frame();
  ASSERT_TRUE(frame->effects.indicator.has_value());
  const Indicator indicator = *frame->effects.indicator;
  auto bare = samples::online_frame();
  bare->effects.indicator.reset();
  for (int i = 0; i < 2; ++i) (void)draw(*bare, 1.0);
  const Image under = draw(*bare, 1.0);
  const Image glowing = draw(*frame, 1.0);
  const Size screen = window_->drawing_size();
  const float w = static_cast<float>(screen.width);
  const float h = static_cast<float>(screen.height);
  const float band = 0.12f * h / 10.0f;
  const int y = screen.height / 2;
  const std::array<std::uint8_t, 4> red = platform::color_bytes({0.85f, 0.05f, 0.05f, 1.0f});
  // The left and right edges at mid-height, clear of the HUD.
  for (const float side : {-1.0f, 1.0f}) {
    const float a = (std::max(0.0f, side * indicator.direction.x) * 0.6f + 0.15f) * 0.32f *
                    (1.0f - 2.0f * indicator.age);
    for (int k = 0; k <= 10; ++k) {
      const float depth = (static_cast<float>(k) + 0.5f) * band;
      const int x = static_cast<int>(side > 0.0f ? w - depth : depth);
      const float fade = 1.0f - static_cast<float>(k) / 10.0f;
      const float alpha =
          k < 10 ? platform::color_bytes({0.0f, 0.0f, 0.0f, a * fade * fade})[3] / 255.0f : 0.0f;
      const auto below = under.at(x, y);
      const auto got = glowing.at(x, y);
      for (std::size_t c = 0; c < 3; ++c) {
        const float want = static_cast<float>(below[c]) +
                           (static_cast<float>(red[c]) - static_cast<float>(below[c])) * alpha;
        EXPECT_NEAR(got[c], want, 1.0f) << "band " << k << " at x " << x << ", channel " << c;
      }
    }
  }
}

struct Agreement {
  double share = 0.0;  // of the pixels at most one level apart
  int worst = 0;       // levels
};

Agreement compare(const Image& a, const Image& b) {
  std::size_t close = 0;
  Agreement out;
  for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
    int d = 0;
    for (std::size_t k = 0; k < 3; ++k) d = std::max(d, std::abs(a.rgba[i + k] - b.rgba[i + k]));
    out.worst = std::max(out.worst, d);
    if (d <= 1) ++close;
  }
  out.share = static_cast<double>(close) * 4.0 /
              static_cast<double>(std::max<std::size_t>(a.rgba.size(), 4));
  return out;
}

// The backdrop laid around the floor instead of a clear under it gives the very picture of the
// clear, to the bit: with the floor across the window, inside it, out of sight, and under a camera
// that cannot place the window at all. A loud frame before each shows through any sample that
// neither the backdrop nor the floor covers.
TEST_F(RenderSmoke, BackdropLaidAroundTheFloorIsTheClearedPicture) {
  auto cleared = Probe::create(window_->canvas(), ShadowBlur::Separable, ShadowTiling::ByRasteriser,
                               Backdrop::Clear);
  ASSERT_TRUE(cleared.has_value()) << cleared.error();
  auto around = Probe::create(window_->canvas(), ShadowBlur::Separable, ShadowTiling::ByRasteriser,
                              Backdrop::AroundFloor);
  ASSERT_TRUE(around.has_value()) << around.error();
  const auto frame = samples::online_frame();
  const auto loud = [] {
    window_->begin_frame();
    window_->canvas().set_screen_camera();
    window_->canvas().clear({1.0f, 0.0f, 1.0f, 1.0f});
    window_->present();
  };
  for (const Size logical : {Size{1280, 800}, Size{1001, 601}}) {
    window_->set_size(logical);
    const auto follow = samples::follow_camera(frame->scene.eye, window_->canvas().screen_size());
    platform::Camera2D inside = follow;
    inside.target = {0.0f, 0.0f};
    inside.zoom = {follow.zoom.x * 0.3f, follow.zoom.y * 0.3f};
    platform::Camera2D away = follow;
    away.target.x += 500.0f;
    platform::Camera2D flat = follow;
    flat.zoom = {0.0f, 0.0f};
    const std::pair<const char*, platform::Camera2D> views[] = {
        {"following", follow}, {"floor inside", inside}, {"floor away", away}, {"no zoom", flat}};
    for (const auto& [name, view] : views) {
      (void)draw(*cleared, *frame, view, 0.0);
      (void)draw(*around, *frame, view, 0.0);
      loud();
      const Image want = draw(*cleared, *frame, view, 1.0);
      loud();
      const Image got = draw(*around, *frame, view, 1.0);
      ASSERT_EQ(got.size, want.size);
      EXPECT_TRUE(got.rgba == want.rgba)
          << name << " at " << logical.width << " x " << logical.height;
    }
  }
  window_->set_size({1280, 800});
}

// The separable blur against the 49-tap one it replaces, on the same frame in the same window, at
// an even and an odd size: at most one colour level from the reference's picture at full
// precision on at least 99.5 % of the pixels. The reference at its own medium precision (only an
// ES context honours it) is reported beside it. Every renderer compared is new here and draws the
// same frames, so none carries what earlier tests showed it: the suite's renderer saw the practice
// targets at full health under the ids of the online frame's wounded players, and their health
// trails would still be falling in its picture.
TEST_F(RenderSmoke, SeparableBlurDrawsTheReferencePicture) {
  // As the game creates it: by tiles on this software rasteriser.
  auto game = Renderer::create(window_->canvas());
  ASSERT_TRUE(game.has_value()) << game.error();
  auto exact = Probe::create(window_->canvas(), ShadowBlur::ReferenceAtFullPrecision);
  ASSERT_TRUE(exact.has_value()) << exact.error();
  auto verbatim = Probe::create(window_->canvas(), ShadowBlur::Reference);
  ASSERT_TRUE(verbatim.has_value()) << verbatim.error();
  // The form a GPU gets: the same two passes over the whole window instead of by tiles.
  auto whole = Probe::create(window_->canvas(), ShadowBlur::Separable, ShadowTiling::WholeWindow);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  const auto frame = samples::online_frame();
  const std::string gl = window_->info().api == platform::GlApi::Es2 ? "es" : "desktop";
  for (const Size logical : {Size{1280, 800}, Size{1001, 601}}) {
    window_->set_size(logical);
    for (Renderer* r : {&*game, &*exact, &*verbatim, &*whole}) (void)draw(*r, *frame, 0.0);
    const Image separable = draw(*game, *frame, 1.0);
    const Image reference = draw(*exact, *frame, 1.0);
    const Image medium = draw(*verbatim, *frame, 1.0);
    const Image untiled = draw(*whole, *frame, 1.0);
    ASSERT_EQ(separable.size, window_->drawing_size());
    ASSERT_EQ(reference.size, separable.size);
    ASSERT_EQ(medium.size, separable.size);
    const std::string name =
        gl + "_" + std::to_string(logical.width) + "x" + std::to_string(logical.height);
    (void)platform::write_png(separable, artifact("blur_separable_" + name));
    (void)platform::write_png(reference, artifact("blur_reference_" + name));
    const Agreement a = compare(separable, reference);
    const Agreement m = compare(medium, reference);
    std::printf(
        "%s: separable %.3f %% within a level of the reference (worst %d levels); "
        "the reference at its own precision %.3f %% (worst %d)\n",
        name.c_str(), a.share * 100.0, a.worst, m.share * 100.0, m.worst);
    EXPECT_GE(a.share, 0.995) << name << ", worst difference " << a.worst;
    const Agreement w = compare(untiled, reference);
    std::printf("%s: without tiles %.3f %% within a level (worst %d)\n", name.c_str(),
                w.share * 100.0, w.worst);
    EXPECT_GE(w.share, 0.995) << name << " without tiles, worst difference " << w.worst;
    // Tiles change what the blur costs, not the picture: whatever a tile is laid with (the
    // blur, the flat shadow, a shadowed colour written outright, the clear), it comes out as the
    // same blur over the whole window gives it, to a level.
    const Agreement t = compare(separable, untiled);
    std::printf("%s: by tiles against without %.3f %% within a level (worst %d)\n", name.c_str(),
                t.share * 100.0, t.worst);
    EXPECT_LE(t.worst, 1) << name << " by tiles against without";
    check(*frame, separable);
    check(*frame, untiled);
  }
  window_->set_size({1280, 800});
}

}  // namespace
}  // namespace tarvex

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* env = std::getenv("TARVEX_ARTIFACTS");
  tarvex::g_png_dir = env != nullptr && *env != '\0'
                          ? std::filesystem::path(env)
                          : std::filesystem::path(TARVEX_BUILD_DIR) / "artifacts";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--png") tarvex::g_png_dir = argv[i + 1];
  }
  return RUN_ALL_TESTS();
}
