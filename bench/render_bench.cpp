// One full 4v4 online frame (world, 100 bullets, 200 particles, the HUD with both guns), built
// with a backend that draws nothing, and drawn for real in a window when a display is there.
#include "client/platform/batch_canvas.hpp"
#include "client/platform/font.hpp"
#include "client/platform/gpu_backend.hpp"
#include "client/platform/window.hpp"
#include "client/present/renderer.hpp"
#include "tests/client/present/render_scenes.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace tarvex {
namespace {

constexpr platform::Size kScreen{1280, 800};

void BM_MatchFrame4v4(benchmark::State& state) {
  platform::NullBackend backend;
  platform::BatchCanvas canvas(backend, platform::Font::builtin());
  canvas.begin_frame(kScreen);
  auto renderer = Renderer::create(canvas);
  if (!renderer) {
    state.SkipWithError(renderer.error().c_str());
    return;
  }
  const auto frame = samples::online_frame(100, 200);
  const auto view = samples::follow_camera(frame->scene.eye, kScreen);
  double now = 10.0;
  for (auto _ : state) {
    canvas.begin_frame(kScreen);
    renderer->draw(frame->scene, frame->effects, view, frame->crosshair,
                   DrawFrame{now, 1.0f / 60.0f, {640.0f, 400.0f}});
    canvas.end_frame();
    now += 1.0 / 60.0;
  }
  state.counters["draw_calls"] = canvas.stats().draw_calls;
  state.counters["vertices"] = static_cast<double>(canvas.stats().vertices);
}
BENCHMARK(BM_MatchFrame4v4)->Unit(benchmark::kMicrosecond);

// A window as the game opens it, with state.range(0) samples, and a renderer on it; nothing
// (and the benchmark skipped) without a display or a context. The canvas lives inside the
// window's heap state, so moving the window leaves the renderer's canvas in place.
struct OnScreen {
  platform::Window window;
  Renderer renderer;
};

std::unique_ptr<OnScreen> open_on_screen(benchmark::State& state) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    state.SkipWithError("no display (run under xvfb-run -a)");
    return nullptr;
  }
  platform::WindowConfig config;
  config.samples = static_cast<int>(state.range(0));
  auto window = platform::Window::open(config);
  if (!window) {
    state.SkipWithError(window.error().c_str());
    return nullptr;
  }
  auto renderer = Renderer::create(window->canvas());
  if (!renderer) {
    state.SkipWithError(renderer.error().c_str());
    return nullptr;
  }
  return std::make_unique<OnScreen>(OnScreen{std::move(*window), std::move(*renderer)});
}

// The same frame on screen, GPU included; frames per second as a counter.
void BM_MatchFrame4v4OnScreen(benchmark::State& state) {
  auto screen = open_on_screen(state);
  if (!screen) return;
  platform::Window* window = &screen->window;
  Renderer* renderer = &screen->renderer;
  const auto frame = samples::online_frame(100, 200);
  int draw_calls = 0;
  for (auto _ : state) {
    window->begin_frame();
    const auto view = samples::follow_camera(frame->scene.eye, window->canvas().screen_size());
    renderer->draw(
        frame->scene, frame->effects, view, frame->crosshair,
        DrawFrame{window->clock().time(), window->clock().frame_time(), {640.0f, 400.0f}});
    window->present();
    draw_calls = window->batch_canvas().stats().draw_calls;
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["draw_calls"] = draw_calls;
  state.counters["width"] = window->drawing_size().width;
  state.counters["height"] = window->drawing_size().height;
  state.counters["samples"] = window->info().samples;
  state.SetLabel(window->info().renderer);
}
// The argument is the multisampling asked of the window: 4 as the game opens it, 0 for none.
BENCHMARK(BM_MatchFrame4v4OnScreen)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shadow overlay alone: the fixed 49-tap blur over the whole window, the frame's heaviest
// fill on a software rasteriser.
void BM_GloomOverlayOnScreen(benchmark::State& state) {
  auto screen = open_on_screen(state);
  if (!screen) return;
  platform::Window* window = &screen->window;
  Renderer* renderer = &screen->renderer;
  for (auto _ : state) {
    window->begin_frame();
    platform::Canvas& c = window->canvas();
    const platform::Size size = c.screen_size();
    c.clear(render::kWorldClear);
    c.use_material(renderer->shadow_material());
    c.draw_render_target(
        renderer->shadow_target(),
        {0.0f, 0.0f, static_cast<float>(size.width), static_cast<float>(size.height)},
        platform::palette::white);
    c.use_material(std::nullopt);
    window->present();
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GloomOverlayOnScreen)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarvex
