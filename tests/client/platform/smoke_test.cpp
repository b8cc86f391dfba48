// Opens the real window under X (Xvfb with Mesa's software OpenGL in CI), draws each kind of
// primitive, writes the frame to a PNG and checks the pixels that matter; then abuses the window
// (resizes, minimising, bad coordinates, unknown characters) and checks the next frame again.
#include "client/platform/window.hpp"
#include "client/present/shadow_shaders.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

namespace tarvex::platform {
namespace {

constexpr Color kBackground{0.06f, 0.07f, 0.09f, 1.0f};
constexpr Color kRed{1, 0, 0, 1};
constexpr Color kGreen{0, 1, 0, 1};
constexpr Color kBlue{0, 0, 1, 1};
constexpr Color kYellow{1, 1, 0, 1};
constexpr Color kMagenta{1, 0, 1, 1};

// A plain material: one colour from a uniform.
constexpr const char* kTintFragment = R"(#version 100
precision mediump float;
uniform vec4 Tint;
void main() { gl_FragColor = Tint; }
)";

// The folder for the pictures, created on demand. An environment variable that is set but empty is
// treated like one that is not set, so the pictures do not land in an unnamed path.
std::filesystem::path artifacts() {
  const char* env = std::getenv("TARVEX_ARTIFACTS");
  std::filesystem::path dir = env != nullptr && *env != '\0'
                                  ? std::filesystem::path(env)
                                  : std::filesystem::current_path() / "artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

::testing::AssertionResult near(const Image& image, Point p, Color c, int tolerance = 16) {
  const auto px = image.at(static_cast<int>(p.x), static_cast<int>(p.y));
  const int want[3] = {static_cast<int>(std::lround(c.r * 255.0f)),
                       static_cast<int>(std::lround(c.g * 255.0f)),
                       static_cast<int>(std::lround(c.b * 255.0f))};
  for (int i = 0; i < 3; ++i) {
    if (std::abs(px[static_cast<std::size_t>(i)] - want[i]) > tolerance) {
      return ::testing::AssertionFailure()
             << "pixel (" << p.x << ", " << p.y << ") is " << int(px[0]) << "," << int(px[1]) << ","
             << int(px[2]) << " not " << want[0] << "," << want[1] << "," << want[2];
    }
  }
  return ::testing::AssertionSuccess();
}

// One file name per context kind, so the two runs keep their own pictures.
std::string artifact(std::string_view stem) {
  // For example platform_smoke_desktop.png when the variable says desktop, and
  // platform_smoke_auto.png when it is not set.
  const char* gl = std::getenv("TARVEX_SMOKE_GL");
  return (artifacts() / fmt::format("{}_{}.png", stem, gl != nullptr ? gl : "auto")).string();
}

int lit_pixels(const Image& image, Rect r) {
  int lit = 0;
  for (int y = static_cast<int>(r.y); y < static_cast<int>(r.y + r.h); ++y) {
    for (int x = static_cast<int>(r.x); x < static_cast<int>(r.x + r.w); ++x) {
      // White text passes on red and green, while the dark background stays far below 200.
      // Half-covered edge pixels may fall short, so callers should ask for fewer than the full
      // glyph area.
      if (image.at(x, y)[0] > 200 && image.at(x, y)[1] > 200) ++lit;
    }
  }
  return lit;
}

class Smoke : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // SDL reads this when its video part starts, so it has to be set before the window opens.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    WindowConfig config;
    // The desktop-OpenGL path (macOS's) can be chosen on Linux too, to test the shader adaptation.
    const char* gl = std::getenv("TARVEX_SMOKE_GL");
    if (gl != nullptr && std::string_view(gl) == "desktop") {
      config.context = ContextChoice::DesktopOnly;
    }
    auto opened = Window::open(config);
    // FAIL returns from this function, so window_ stays null and the assertion in SetUp stops a
    // test before it uses the pointer.
    if (!opened) FAIL() << opened.error();
    window_ = new Window(std::move(*opened));
    const GlInfo& info = window_->info();
    std::printf("context: %s, %s, %s, %d samples\n", info.api == GlApi::Es2 ? "ES 2" : "desktop",
                info.version.c_str(), info.renderer.c_str(), info.samples);
  }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(window_, nullptr); }

  // Draws the reference scene and returns the captured frame.
  Image draw_scene() {
    Window& w = *window_;
    w.begin_frame();
    BatchCanvas& c = w.batch_canvas();
    const Size screen = c.screen_size();
    c.clear(kBackground);
    c.fill_rect({100, 100, 200, 100}, kRed);
    c.text("Tarvex 123", {400, 200}, 48, palette::white);

    // A world camera: 26 m tall around (5, 5); a 2 m green square centred on the target.
    const float a = static_cast<float>(screen.width) / static_cast<float>(screen.height);
    Camera2D view;
    view.target = {5.0f, 5.0f};
    view.zoom = {2.0f / (26.0f * a), 1.0f / 13.0f};
    c.set_camera(view);
    // The square runs from 4 to 6 on both axes and the camera looks at (5, 5), so the middle of
    // the picture is green at any window shape. At 800 pixels high it is about 61 pixels wide.
    c.fill_rect({4.0f, 4.0f, 2.0f, 2.0f}, kGreen);

    // A render target: blue with a magenta top-left quarter, drawn stretched and upright.
    Camera2D into = Camera2D::pixels({64, 64});
    into.render_target = target_;
    c.set_camera(into);
    c.clear(kBlue);
    c.fill_rect({0, 0, 32, 32}, kMagenta);
    c.set_screen_camera();
    // 64 texels are stretched to 200 pixels, so the magenta quarter covers 100 by 100 pixels from
    // (900, 500), and the rest is blue.
    c.draw_render_target(target_, {900, 500, 200, 200}, palette::white);

    // The shadow blur's down pass over a mask that is solid in its left half.
    Camera2D mask_cam = Camera2D::pixels({64, 64});
    mask_cam.render_target = mask_;
    c.set_camera(mask_cam);
    // Cleared to zero alpha, not just to black, because the blur reads alpha.
    c.clear({0, 0, 0, 0});
    c.fill_rect({0, 0, 32, 64}, palette::white);
    c.set_screen_camera();
    c.use_material(gloom_);
    // Samples lie 1.6 texels apart in texture coordinates from 0 to 1, so the blur reaches 3 * 1.6
    // = 4.8 texels each way, or 15 pixels once the mask is drawn at 200 wide.
    c.set_uniform(gloom_, "Texel", UniformValue::of(1.6f / 64.0f, 1.6f / 64.0f));
    c.set_uniform(gloom_, "Gloom", UniformValue::of(0.0f, 1.0f, 1.0f, 1.0f));
    c.draw_render_target(mask_, {100, 500, 200, 200}, palette::white);
    c.use_material(tint_);
    c.set_uniform(tint_, "Tint", UniformValue::of(1.0f, 0.5f, 0.0f, 1.0f));
    // The white has no effect: the tint shader outputs its uniform and ignores other colours.
    c.fill_rect({400, 500, 100, 100}, palette::white);
    c.use_material(std::nullopt);
    // Captured before present, since the contents of the back buffer are not defined after a swap.
    return w.capture();
  }

  void check_scene(const Image& image) {
    const Size s = window_->drawing_size();
    // The points below are fixed pixel positions, so a picture of another size would make them
    // meaningless.
    ASSERT_EQ(image.size, s);
    // The tolerance is tight because a cleared area has no edges or blending to blur its value.
    EXPECT_TRUE(near(image, {20, 20}, kBackground, 3));
    EXPECT_TRUE(near(image, {200, 150}, kRed));
    EXPECT_GT(lit_pixels(image, {400, 150, 300, 60}), 150) << "text pixels";
    const Point green{static_cast<float>(s.width) * 0.5f, static_cast<float>(s.height) * 0.5f};
    EXPECT_TRUE(near(image, green, kGreen));
    EXPECT_TRUE(near(image, {950, 550}, kMagenta));  // top-left stays top-left
    EXPECT_TRUE(near(image, {1050, 650}, kBlue));
    // The mask's edge falls at x = 200 and the blur spreads 15 pixels around it, so x = 130 sees
    // solid mask and x = 270 sees none.
    EXPECT_TRUE(near(image, {130, 600}, {0, 1, 1, 1}));    // solid mask: full shadow colour
    EXPECT_TRUE(near(image, {270, 600}, kBackground, 3));  // empty mask: untouched
    EXPECT_TRUE(near(image, {450, 550}, {1, 0.5f, 0, 1}));
  }

  static Window* window_;
  RenderTargetId target_;
  RenderTargetId mask_;
  MaterialId gloom_;
  MaterialId tint_;

  void make_resources() {
    Canvas& c = window_->canvas();
    target_ = c.create_render_target({64, 64}, Filter::Nearest);
    mask_ = c.create_render_target({64, 64}, Filter::Linear);
    // The shadow blur's down pass as the renderer ships it for a GPU, from the renderer's own
    // shader texts: they build on this context, and the blur reads a render target.
    auto gloom = c.create_material({std::string(render::kBlurVertex),
                                    std::string(render::kBlurDownFragment),
                                    {{"Texel", UniformType::Vec2}, {"Gloom", UniformType::Vec4}}});
    ASSERT_TRUE(gloom.has_value()) << gloom.error();
    gloom_ = *gloom;
    auto tint = c.create_material(
        {std::string(render::kBlurVertex), kTintFragment, {{"Tint", UniformType::Vec4}}});
    ASSERT_TRUE(tint.has_value()) << tint.error();
    tint_ = *tint;
  }
};
Window* Smoke::window_ = nullptr;

TEST_F(Smoke, DrawsEveryPrimitiveAndWritesThePicture) {
  ASSERT_NO_FATAL_FAILURE(make_resources());
  EXPECT_EQ(window_->drawing_size(), (Size{1280, 800}));
  const Image image = draw_scene();
  // Written before the checks, so a failing run still leaves its picture to look at.
  const auto written = write_png(image, artifact("platform_smoke"));
  ASSERT_TRUE(written.has_value()) << written.error();
  window_->present();
  check_scene(image);
  // The seven are the red rectangle with the text, the green square, the magenta quarter, the
  // stretched target, the mask, the blur and the tint.
  EXPECT_EQ(window_->batch_canvas().stats().draw_calls, 7);
}

TEST_F(Smoke, ABrokenShaderFailsWithItsLogOnOneLine) {
  auto bad =
      window_->canvas().create_material({std::string(render::kBlurVertex),
                                         "#version 100\nvoid main() { gl_FragColor = nope; }\n",
                                         {}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(bad.error().empty());
  EXPECT_EQ(bad.error().find('\n'), std::string::npos) << bad.error();
}

TEST_F(Smoke, SurvivesResizesMinimisingAndBadInputThenDrawsCorrectly) {
  ASSERT_NO_FATAL_FAILURE(make_resources());
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  for (int i = 0; i < 24; ++i) {
    // Runs from 320x200 up to 1171x729, with a new size for each frame.
    window_->set_size({320 + 37 * i, 200 + 23 * i});
    window_->begin_frame();
    Canvas& c = window_->canvas();
    const Size s = c.screen_size();
    c.resize_render_target(mask_, {s.width / 2, s.height / 2});
    c.clear(kBackground);
    c.fill_rect({nan, 0, 10, 10}, kRed);
    c.fill_circle({inf, 3}, 5, kRed);
    c.line({0, 0}, {nan, nan}, 2, kRed);
    // These coordinates are finite, so a test for NaN or infinity lets them through, unlike the
    // shapes above.
    c.fill_triangle({0, 0}, {1e30f, 0}, {0, -1e30f}, kYellow);
    // Two Chinese characters, two bytes that are not UTF-8, an emoji and a control character.
    c.text("\xe6\x97\xa5\xe6\x9c\xac \xff\xfe \xf0\x9f\x98\x80 \x01", {10, 40}, 24, palette::white);
    c.text("big", {10, 40}, 65535, palette::white);
    Camera2D broken;
    // One axis is not a number and the other is zero, so neither can be inverted.
    broken.zoom = {nan, 0.0f};
    c.set_camera(broken);
    c.fill_rect({0, 0, 1, 1}, kRed);
    c.set_screen_camera();
    window_->present();
  }
  window_->minimize();
  // Drawing, capturing and presenting must all get through while there may be no visible surface;
  // the captured picture is not examined.
  for (int i = 0; i < 3; ++i) {
    window_->begin_frame();
    window_->canvas().clear(kRed);
    window_->canvas().text("minimised", {0, 0}, 20, palette::white);
    (void)window_->capture();
    window_->present();
  }
  window_->restore();
  window_->set_size({1280, 800});
  for (int i = 0; i < 3; ++i) {  // let the window settle at its size again
    window_->begin_frame();
    window_->present();
  }
  // The loop left the mask at half the last window size, but draw_scene assumes 64 by 64 in both
  // its camera and its blur step.
  window_->canvas().resize_render_target(mask_, {64, 64});
  const Image image = draw_scene();
  (void)write_png(image, artifact("platform_smoke_after_abuse"));
  window_->present();
  // The same checks as for an untouched window, so damage left by the steps above shows up as a
  // wrong pixel.
  check_scene(image);
}

}  // namespace
}  // namespace tarvex::platform
