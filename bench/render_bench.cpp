// One full 4v4 online frame (world, 100 bullets, 200 particles, the HUD with both guns), built
// with a backend that draws nothing, and drawn for real in a window when a display is there: with
// the separable blur, with the 49-tap one it replaced, and without the shadow, which prices it;
// the shadow pass alone.
#include "bench/on_screen.hpp"
#include "client/app/audio.hpp"
#include "client/platform/audio_device.hpp"
#include "client/platform/batch_canvas.hpp"
#include "client/platform/font.hpp"
#include "client/platform/gpu_backend.hpp"
#include "client/platform/window.hpp"
#include "client/present/renderer_probe.hpp"
#include "core/content/builtin.hpp"
#include "tests/client/present/render_scenes.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace tarvex {
namespace {

using Probe = RendererProbe;

constexpr platform::Size kScreen{1280, 800};

// Argument: 0 as on a GPU (the blur over the whole window), 1 as on a software rasteriser (by
// tiles, classified on the CPU every frame).
void BM_MatchFrame4v4(benchmark::State& state) {
  platform::NullBackend backend(state.range(0) == 0 ? platform::Rasteriser::Gpu
                                                    : platform::Rasteriser::Software);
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
BENCHMARK(BM_MatchFrame4v4)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same frame (as on a GPU) with a busy frame's sounds handed to the mixer, each
// placed around the eye with the sight test against the map, as the match screens do. The
// audio thread's side (draining the queue) is left out of the timing.
void BM_MatchFrame4v4Heard(benchmark::State& state) {
  platform::NullBackend backend(platform::Rasteriser::Gpu);
  platform::BatchCanvas canvas(backend, platform::Font::builtin());
  canvas.begin_frame(kScreen);
  auto renderer = Renderer::create(canvas);
  const auto book = builtin::sounds();
  if (!renderer || !book) {
    state.SkipWithError("no renderer or no sounds");
    return;
  }
  const auto frame = samples::online_frame(100, 200);
  const auto view = samples::follow_camera(frame->scene.eye, kScreen);
  platform::Mixer mixer(audio::bank(*book));
  audio::Ears ears{&mixer, audio::ids_of(*book), {}, {}};
  const heard::Listener listener{frame->scene.eye, 20.0f, frame->scene.pieces};
  std::vector<float> drained(2 * platform::kDeviceBufferFrames);
  double now = 10.0;
  for (auto _ : state) {
    canvas.begin_frame(kScreen);
    renderer->draw(frame->scene, frame->effects, view, frame->crosshair,
                   DrawFrame{now, 1.0f / 60.0f, {640.0f, 400.0f}});
    canvas.end_frame();
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      const auto n = static_cast<std::size_t>(i);
      const Body& body = frame->scene.bodies[n % frame->scene.bodies.size()];
      ears.pending.push_back(
          {n % 4 == 3 ? GameSound::StepSprint : GameSound::ShotAssaultRifle, body.position});
    }
    ears.hear(listener);
    now += 1.0 / 60.0;
    state.PauseTiming();
    mixer.render(drained);
    state.ResumeTiming();
  }
  state.counters["dropped"] = static_cast<double>(mixer.dropped());
}
// Argument: the sounds of the frame; 0 prices the benchmark's own pause around the draining.
BENCHMARK(BM_MatchFrame4v4Heard)->Arg(0)->Arg(32)->Unit(benchmark::kMicrosecond);

// The canvas lives inside the window's heap state, so moving the window leaves the renderer's
// canvas in place.
struct OnScreen {
  platform::Window window;
  Renderer renderer;
};

// A window as the game opens it but unpaced, since these measure what a frame costs, and a
// renderer on it; nothing (and the benchmark skipped) without a display or a context.
std::unique_ptr<OnScreen> open_on_screen(benchmark::State& state, int samples, ShadowBlur blur,
                                         ShadowTiling tiling = ShadowTiling::ByRasteriser) {
  auto window = bench::open_window(state, samples, platform::Pacing::Unpaced);
  if (!window) return nullptr;
  auto renderer = Probe::create(window->canvas(), blur, tiling);
  if (!renderer) {
    state.SkipWithError(renderer.error().c_str());
    return nullptr;
  }
  return std::make_unique<OnScreen>(OnScreen{std::move(*window), std::move(*renderer)});
}

ShadowBlur blur_of(std::int64_t arg) {
  switch (arg) {
    case 0:
    case 3:
      return ShadowBlur::Separable;
    case 1:
      return ShadowBlur::Reference;
    default:
      return ShadowBlur::None;
  }
}

ShadowTiling tiling_of(std::int64_t arg) {
  return arg == 3 ? ShadowTiling::WholeWindow : ShadowTiling::ByRasteriser;
}

const char* blur_name(const Renderer& renderer, ShadowBlur blur) {
  switch (blur) {
    case ShadowBlur::Separable:
      return Probe::blurs_by_tiles(renderer) ? ", separable blur by tiles" : ", separable blur";
    case ShadowBlur::None:
      return ", no shadow";
    default:
      return ", 49-tap blur";
  }
}

void report(benchmark::State& state, OnScreen& screen, const bench::FrameCost& cost) {
  const platform::Size size = screen.window.drawing_size();
  bench::report(state, cost);
  state.counters["width"] = size.width;
  state.counters["height"] = size.height;
  state.counters["samples"] = screen.window.info().samples;
  // The blur's texture reads in the last frame drawn (the mask's own fill aside).
  const ShadowWork& work = Probe::shadow_work(screen.renderer);
  state.counters["blur_reads_M"] = work.texture_reads() / 1e6;
  const double window = static_cast<double>(size.width) * static_cast<double>(size.height);
  state.counters["blurred_pct"] = 100.0 * work.down / window;
  state.counters["flat_pct"] = 100.0 * work.flat / window;
  state.counters["bare_pct"] = 100.0 * work.bare / window;
  state.SetLabel(screen.window.info().renderer +
                 blur_name(screen.renderer, blur_of(state.range(1))));
}

// The same frame on screen, GPU included.
void BM_MatchFrame4v4OnScreen(benchmark::State& state) {
  auto screen = open_on_screen(state, static_cast<int>(state.range(0)), blur_of(state.range(1)),
                               tiling_of(state.range(1)));
  if (!screen) return;
  const auto frame = samples::online_frame(100, 200);
  platform::Window& window = screen->window;
  int draw_calls = 0;
  const auto cost = bench::frames_on_screen(state, window, [&] {
    const auto view = samples::follow_camera(frame->scene.eye, window.canvas().screen_size());
    screen->renderer.draw(
        frame->scene, frame->effects, view, frame->crosshair,
        DrawFrame{window.clock().time(), window.clock().frame_time(), {640.0f, 400.0f}});
    draw_calls = window.batch_canvas().stats().draw_calls;
  });
  report(state, *screen, cost);
  state.counters["draw_calls"] = draw_calls;
}
// Arguments: the multisampling asked of the window (4 as the game opens it, 0 for none) and the
// blur (0 separable, by tiles on a software rasteriser as the game chooses; 1 the 49-tap
// reference; 2 no shadow: the shadow's share of a frame is what the frame saves without it; 3
// separable over the whole window, what a GPU gets, which prices the tiles).
BENCHMARK(BM_MatchFrame4v4OnScreen)
    ->Args({4, 0})
    ->Args({4, 3})
    ->Args({4, 2})
    ->Args({4, 1})
    ->Args({0, 0})
    ->Apply(bench::frames_from_environment)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The line-of-sight shadow alone over a cleared window: mask, blur and overlay, with the swap.
void BM_ShadowPassOnScreen(benchmark::State& state) {
  auto screen = open_on_screen(state, static_cast<int>(state.range(0)), blur_of(state.range(1)));
  if (!screen) return;
  const auto frame = samples::online_frame(100, 200);
  platform::Window& window = screen->window;
  const auto cost = bench::frames_on_screen(state, window, [&] {
    platform::Canvas& c = window.canvas();
    c.clear(render::kWorldClear);
    Probe::draw_shadow(screen->renderer, frame->scene,
                       samples::follow_camera(frame->scene.eye, c.screen_size()));
  });
  report(state, *screen, cost);
}
BENCHMARK(BM_ShadowPassOnScreen)
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({0, 0})
    ->Apply(bench::frames_from_environment)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Clearing and showing an empty window: the floor under both numbers above.
void BM_EmptyFrameOnScreen(benchmark::State& state) {
  auto window =
      bench::open_window(state, static_cast<int>(state.range(0)), platform::Pacing::Unpaced);
  if (!window) return;
  const auto cost =
      bench::frames_on_screen(state, *window, [&] { window->canvas().clear(render::kWorldClear); });
  bench::report(state, cost);
}
BENCHMARK(BM_EmptyFrameOnScreen)
    ->Arg(4)
    ->Arg(0)
    ->Apply(bench::frames_from_environment)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tarvex
