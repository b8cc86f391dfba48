/*
 * Exercises the drawing layer without a window or a GPU. Shapes go into a BatchCanvas, which
 * merges them and hands batches to a SpyBackend, and the tests compare the recorded calls with the
 * state changes that should have split them. RecordingCanvas is tested as the other canvas, one
 * that keeps operations as they were called instead of merging them. The remaining tests cover
 * render target ownership, PNG writing, the frame clock, input state and telling software
 * renderers from GPUs.
 */
#include "client/platform/batch_canvas.hpp"
#include "client/platform/gpu_backend.hpp"
#include "client/platform/input.hpp"
#include "client/platform/recording_canvas.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <optional>

namespace tarvex::platform {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr Color kRed{1, 0, 0, 1};

// Remembers each draw call's state, to check what the batching sends.
class SpyBackend final : public GpuBackend {
 public:
  // The state of one batch as it was when sent. Uniforms are copied by value, so a later change on
  // the canvas cannot alter what an earlier call is seen to have used.
  struct Call {
    std::optional<RenderTargetId> target;
    std::optional<MaterialId> material;
    TextureRef texture;
    std::size_t vertices = 0;
    std::vector<UniformSlot> uniforms;
  };
  void begin_frame(Size) override {}
  void clear(std::optional<RenderTargetId>, Size, Color) override { ++clears; }
  void draw(const Batch& b) override {
    // A batch may come without uniforms, as a null pointer, which is recorded as an empty list.
    calls.push_back({b.target, b.material, b.texture, b.vertices.size(),
                     b.uniforms != nullptr ? *b.uniforms : std::vector<UniformSlot>{}});
  }
  void upload_atlas(GlyphAtlas& atlas) override { null.upload_atlas(atlas); }
  void create_target(RenderTargetId, Size, Filter) override {}
  void resize_target(RenderTargetId, Size) override {}
  void destroy_target(RenderTargetId) override {}
  // Accepts any source, so the tests can pass "v" and "f" as shader texts; nothing compiles them.
  std::expected<void, std::string> create_material(MaterialId, const MaterialDesc&) override {
    return {};
  }
  Image read_pixels(Size s) override { return null.read_pixels(s); }

  std::vector<Call> calls;
  int clears = 0;
  NullBackend null;
};

// The spy is declared before the canvas because the canvas is built on it: members are constructed
// in this order and destroyed in reverse.
struct Batching : ::testing::Test {
  SpyBackend spy;
  BatchCanvas canvas{spy, Font::builtin()};
  void SetUp() override { canvas.begin_frame({1280, 800}); }
};

TEST_F(Batching, ShapesAndTextOfManySizesShareOneDrawCall) {
  canvas.fill_rect({10, 10, 50, 20}, kRed);
  canvas.text("PAUSE", {100, 100}, 14, palette::white);
  canvas.fill_circle({300, 300}, 20, kRed);
  canvas.text("VICTORY 3:07", {100, 200}, 88, palette::amber);
  canvas.line({0, 0}, {100, 100}, 3, kRed);
  canvas.fill_triangle({0, 0}, {10, 0}, {0, 10}, kRed);
  canvas.circle_outline({50, 50}, 10, 2, kRed);
  canvas.rect_outline({5, 5, 100, 60}, 3, kRed);
  canvas.end_frame();
  ASSERT_EQ(spy.calls.size(), 1u);
  EXPECT_EQ(canvas.stats().draw_calls, 1);
  // Plain shapes use the same atlas page as the glyphs, so going from one to the other changes no
  // texture and needs no flush.
  EXPECT_EQ(spy.calls[0].texture.kind, TextureKind::AtlasPage);
  // A rectangle is two triangles, a blank draws nothing, each visible glyph is a quad.
  EXPECT_GT(spy.calls[0].vertices, 6u + 5u * 6u);
}

TEST_F(Batching, FlushesOnCameraMaterialTextureAndTargetChanges) {
  auto material = canvas.create_material({"v", "f", {{"Gloom", UniformType::Vec4}}});
  ASSERT_TRUE(material.has_value());
  const RenderTargetId target = canvas.create_render_target({64, 32}, Filter::Linear);

  canvas.fill_rect({0, 0, 10, 10}, kRed);
  Camera2D world;
  world.zoom = {0.1f, 0.1f};
  canvas.set_camera(world);
  canvas.set_camera(world);  // unchanged: no flush
  canvas.fill_rect({0, 0, 1, 1}, kRed);
  Camera2D into = world;
  into.render_target = target;
  canvas.set_camera(into);
  canvas.clear({0, 0, 0, 0});
  canvas.fill_triangle({0, 0}, {1, 0}, {0, 1}, palette::white);
  // Leaving the target sends the triangle. The material change that follows finds nothing waiting,
  // so the two switches together cost one draw call, not two.
  canvas.set_screen_camera();
  canvas.use_material(*material);
  canvas.set_uniform(*material, "Gloom", UniformValue::of(0.1f, 0.2f, 0.3f, 0.9f));
  canvas.draw_render_target(target, {0, 0, 1280, 800}, palette::white);
  canvas.use_material(std::nullopt);
  canvas.fill_rect({0, 0, 10, 10}, kRed);
  canvas.end_frame();

  // The five are the screen rectangle, the world rectangle, the triangle inside the target, the
  // target drawn through the material, and the last plain rectangle.
  ASSERT_EQ(spy.calls.size(), 5u);
  EXPECT_EQ(spy.clears, 1);
  EXPECT_FALSE(spy.calls[1].target.has_value());
  EXPECT_EQ(spy.calls[2].target, target);
  EXPECT_EQ(spy.calls[3].material, *material);
  EXPECT_EQ(spy.calls[3].texture, (TextureRef{TextureKind::RenderTarget, target.value}));
  ASSERT_EQ(spy.calls[3].uniforms.size(), 1u);
  EXPECT_EQ(spy.calls[3].uniforms[0].value, UniformValue::of(0.1f, 0.2f, 0.3f, 0.9f));
  EXPECT_EQ(spy.calls[4].texture.kind, TextureKind::AtlasPage);
  EXPECT_FALSE(spy.calls[4].material.has_value());
  EXPECT_EQ(canvas.stats().draw_calls, 5);
}

TEST_F(Batching, AUniformChangeOnTheMaterialInUseDrawsWhatCameBefore) {
  auto material = canvas.create_material({"v", "f", {{"Texel", UniformType::Vec2}}});
  ASSERT_TRUE(material.has_value());
  canvas.use_material(*material);
  canvas.set_uniform(*material, "Texel", UniformValue::of(1.0f, 2.0f));
  canvas.fill_rect({0, 0, 10, 10}, kRed);
  // The first rectangle is still waiting with (1, 2), so it has to be sent before the new value is
  // stored.
  canvas.set_uniform(*material, "Texel", UniformValue::of(3.0f, 4.0f));
  canvas.set_uniform(*material, "Texel", UniformValue::of(5.0f));    // wrong type: ignored
  canvas.set_uniform(*material, "Missing", UniformValue::of(5.0f));  // unknown: ignored
  canvas.fill_rect({0, 0, 10, 10}, kRed);
  canvas.end_frame();
  ASSERT_EQ(spy.calls.size(), 2u);
  EXPECT_EQ(spy.calls[0].uniforms[0].value, UniformValue::of(1.0f, 2.0f));
  // Also shows that the two ignored settings left (3, 4) in place.
  EXPECT_EQ(spy.calls[1].uniforms[0].value, UniformValue::of(3.0f, 4.0f));
}

TEST_F(Batching, NonFiniteOrDegenerateShapesAreDropped) {
  canvas.fill_rect({kNaN, 0, 10, 10}, kRed);
  canvas.fill_rect({0, 0, kInf, 10}, kRed);
  canvas.fill_circle({0, 0}, kNaN, kRed);
  canvas.fill_circle({0, 0}, -1, kRed);
  canvas.circle_outline({kInf, 0}, 5, 1, kRed);
  canvas.fill_triangle({0, 0}, {kNaN, 0}, {0, 1}, kRed);
  // A line of no length has no direction to widen it across.
  canvas.line({0, 0}, {0, 0}, 2, kRed);
  // Both ends are finite, but a squared length of about 2e76 is beyond what a float can hold, so
  // testing the coordinates alone is not enough.
  canvas.line({0, 0}, {1e38f, -1e38f}, 2, kRed);
  canvas.line({0, 0}, {5, 5}, kNaN, kRed);
  canvas.text("hidden", {kNaN, 10}, 20, kRed);
  canvas.text("hidden", {10, 10}, 0, kRed);
  canvas.text("hidden", {10, 10}, -5, kRed);
  // This canvas has created no target, so the id is unknown to it.
  canvas.draw_render_target(RenderTargetId{999}, {0, 0, 10, 10}, kRed);
  canvas.end_frame();
  EXPECT_TRUE(spy.calls.empty());
  EXPECT_EQ(canvas.stats().vertices, 0u);
}

TEST_F(Batching, HugeTextAndCircleSizesStayBounded) {
  canvas.text("88", {10, 10}, 65535, kRed);
  canvas.fill_circle({0, 0}, 1e30f, kRed);
  // Three characters: a Chinese one of three bytes, a stray byte that is not valid UTF-8, and an
  // emoji of four bytes. Each still takes one quad.
  canvas.text("\xe4\xb8\xad\xff\xf0\x9f\x98\x80", {10, 10}, 20, kRed);
  canvas.end_frame();
  ASSERT_EQ(spy.calls.size(), 1u);
  // Two digits make 12 vertices, the circle stops at 96 triangles or 288, and the three characters
  // make 18: 318 in all, however large the sizes asked for.
  EXPECT_EQ(spy.calls[0].vertices, 2u * 6u + 96u * 3u + 3u * 6u);
}

TEST_F(Batching, ADestroyedTargetNoLongerCatchesDrawing) {
  const RenderTargetId target = canvas.create_render_target({0, -5}, Filter::Nearest);
  // Sizes below 1 are raised to 1 on each side, so 0 by -5 becomes 1 by 1.
  EXPECT_EQ(canvas.render_target_size(target), (Size{1, 1}));
  canvas.resize_render_target(target, {500, 300});
  EXPECT_EQ(canvas.render_target_size(target), (Size{500, 300}));
  Camera2D into = Camera2D::pixels({500, 300});
  into.render_target = target;
  canvas.set_camera(into);
  // The camera still names the target here. Drawing that follows goes to the screen rather than to
  // an id that no longer exists.
  canvas.destroy_render_target(target);
  canvas.fill_rect({0, 0, 1, 1}, kRed);
  canvas.end_frame();
  ASSERT_EQ(spy.calls.size(), 1u);
  EXPECT_FALSE(spy.calls[0].target.has_value());
}

// The renderers' GL_RENDERER texts as drivers report them.
TEST(GlRenderer, SoftwareRasterisersAreToldFromGpus) {
  using enum Rasteriser;
  // Single words do not decide it: LLVM, Mesa and Apple each occur in names of both kinds. An
  // empty text counts as a GPU.
  const struct {
    const char* text;
    Rasteriser want;
  } cases[] = {{"llvmpipe (LLVM 15.0.6, 256 bits)", Software},
               {"softpipe", Software},
               {"Software Rasterizer", Software},
               {"Mesa X11 swrast", Software},
               {"Google SwiftShader", Software},
               {"Microsoft Basic Render Driver", Software},
               {"Apple Software Renderer", Software},
               {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Gpu},
               {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", Gpu},
               {"Apple M1", Gpu},
               {"", Gpu}};
  for (const auto& c : cases) EXPECT_EQ(rasteriser_of(c.text), c.want) << c.text;
}

TEST(Recording, KeepsEveryCallWithItsCameraAndMeasuresLikeTheScreen) {
  NullBackend null;
  BatchCanvas gl_like(null, Font::builtin());
  RecordingCanvas rec({1600, 1080});
  // Layout worked out on a recording canvas holds on the real one only while both measure text
  // alike.
  EXPECT_EQ(rec.measure_text("Back to the room", 30), gl_like.measure_text("Back to the room", 30));

  Camera2D world;
  world.target = {1, 2};
  world.zoom = {0.1f, 0.1f};
  rec.set_camera(world);
  rec.fill_circle(Vec2{3.0f, 4.0f}, 0.3f, kRed);
  rec.set_screen_camera();
  rec.text("FIRST TO 15", {10, 20}, 15, palette::silver);
  rec.line({0, 0}, {5, 5}, kNaN, kRed);  // recorded as called

  // Camera changes are not operations of their own; each operation carries the camera it was drawn
  // under. The line with NaN stays, where the batching canvas would drop it.
  ASSERT_EQ(rec.ops().size(), 3u);
  const DrawOp& circle = rec.ops()[0];
  EXPECT_EQ(circle.kind, OpKind::Circle);
  EXPECT_EQ(circle.points[0], (Point{3.0f, 4.0f}));
  EXPECT_EQ(circle.camera, world);
  const DrawOp* text = rec.find_text("FIRST TO 15");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->size, 15);
  EXPECT_EQ(text->color, palette::silver);
  EXPECT_EQ(text->camera, Camera2D::pixels({1600, 1080}));
  EXPECT_EQ(rec.count(OpKind::Line), 1u);

  // The point is the camera's target, so it lands in the middle of 1600x1080.
  const Point s = rec.world_to_screen(world, {1, 2});
  EXPECT_NEAR(s.x, 800.0f, 1e-3f);
  EXPECT_NEAR(s.y, 540.0f, 1e-3f);
}

TEST(Recording, TargetsMaterialsAndRefusals) {
  RecordingCanvas rec;
  const RenderTargetId t = rec.create_render_target({640, 400}, Filter::Linear);
  Camera2D into;
  into.render_target = t;
  // A camera that draws into a target is measured by that target's size, not the screen's.
  EXPECT_EQ(rec.destination_size(into), (Size{640, 400}));
  rec.resize_render_target(t, {0, 0});
  EXPECT_EQ(rec.render_target_size(t), (Size{1, 1}));
  // Resizing keeps the id and does not count as another creation.
  EXPECT_EQ(rec.targets_created(), 1u);

  auto m = rec.create_material({"v", "f", {{"Texel", UniformType::Vec2}}});
  ASSERT_TRUE(m.has_value());
  rec.use_material(*m);
  rec.set_uniform(*m, "Texel", UniformValue::of(0.5f, 0.25f));
  rec.draw_render_target(t, {0, 0, 1280, 800}, palette::white);
  const auto textures = rec.of_kind(OpKind::Texture);
  ASSERT_EQ(textures.size(), 1u);
  EXPECT_EQ(textures[0]->material, *m);
  EXPECT_EQ(textures[0]->rect(), (Rect{0, 0, 1280, 800}));
  EXPECT_EQ(rec.of_kind(OpKind::Uniform)[0]->uniform, UniformValue::of(0.5f, 0.25f));

  // Makes material creation fail with this text, so the handling of a shader error can be tested
  // without a driver.
  rec.refuse_materials("0:3(1): error: syntax error");
  const auto refused = rec.create_material({"v", "f", {}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "0:3(1): error: syntax error");
}

TEST(OwnedRenderTarget, GoesBackOnceAndOnlyFromItsLastOwner) {
  RecordingCanvas canvas;
  {
    // Declared outside the inner block so that the ownership moved into it outlives the object it
    // came from.
    std::optional<OwnedRenderTarget> kept;
    {
      OwnedRenderTarget made(canvas, {8, 8}, Filter::Linear);
      kept.emplace(std::move(made));
    }
    // The emptied owner went without taking the target with it.
    EXPECT_EQ(canvas.live_targets(), 1u);
    EXPECT_EQ(canvas.render_target_size(kept->id()), (Size{8, 8}));

    OwnedRenderTarget replaced(canvas, {4, 4}, Filter::Linear);
    // The assignment must give back the 4x4 target it held before taking over the 8x8 one;
    // otherwise two would stay live.
    replaced = std::move(*kept);
    // Destroys an owner that has been moved from, which must not release the target now held by
    // replaced.
    kept.reset();
    EXPECT_EQ(canvas.live_targets(), 1u);
    EXPECT_EQ(canvas.render_target_size(replaced.id()), (Size{8, 8}));
  }
  EXPECT_EQ(canvas.live_targets(), 0u);
  EXPECT_EQ(canvas.targets_created(), 2u);
}

TEST(Png, RefusesEmptyPicturesAndUnwritablePaths) {
  EXPECT_FALSE(write_png({}, "/tmp/never.png").has_value());
  const Image one{{1, 1}, {255, 0, 0, 255}};
  const auto bad = write_png(one, "/nonexistent-folder/x.png");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "cannot write /nonexistent-folder/x.png");
  const auto path = std::filesystem::temp_directory_path() / "tarvex_platform_one.png";
  ASSERT_TRUE(write_png(one, path.string()).has_value());
  // The PNG signature alone is 8 bytes, so a larger file has something after it.
  EXPECT_GT(std::filesystem::file_size(path), 8u);
  std::filesystem::remove(path);
  EXPECT_EQ(one.at(0, 0)[0], 255);
  EXPECT_EQ(one.at(1, 0)[3], 0);  // outside: transparent
}

TEST(FrameClock, FrameTimeAndRate) {
  FrameClock clock;
  clock.tick(0.5);
  EXPECT_EQ(clock.time(), 0.5);
  // The first tick has no earlier one to measure from, so the frame time is 0 and not the 0.5 s
  // since zero.
  EXPECT_EQ(clock.frame_time(), 0.0f);
  EXPECT_EQ(clock.fps(), 0);
  // 120 steps of 1/60 s cover two seconds, from 0.5 to 2.5, enough for the rate to settle at 60.
  for (int i = 1; i <= 120; ++i) clock.tick(0.5 + i / 60.0);
  EXPECT_NEAR(clock.frame_time(), 1.0f / 60.0f, 1e-5f);
  EXPECT_EQ(clock.fps(), 60);
  clock.tick(clock.time() - 1.0);  // a clock never runs backwards
  // A step back of one second counts as a frame of no length, so motion scaled by frame time
  // cannot reverse.
  EXPECT_EQ(clock.frame_time(), 0.0f);
  clock.tick(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isfinite(clock.time()));
}

TEST(Input, PressedLastsOneFrameHeldUntilRelease) {
  Input in;
  in.press(Key::R);
  in.press(MouseButton::Left);
  in.typed.push_back(U'a');
  EXPECT_TRUE(in.pressed(Key::R) && in.held(Key::R) && in.pressed(MouseButton::Left));
  // Ends the frame: presses and typed text are dropped, while held keys stay until release.
  in.next_frame();
  EXPECT_FALSE(in.pressed(Key::R));
  EXPECT_TRUE(in.held(Key::R));
  EXPECT_TRUE(in.typed.empty());
  in.release(Key::R);
  EXPECT_FALSE(in.held(Key::R));
}

}  // namespace
}  // namespace tarvex::platform
