// The frame loop left alone with the game's own pacing: the sign-in screen shown, minimised and
// hidden, for a few seconds each; frames a second and the share of a core the whole process
// takes (the software rasteriser's threads included).
#include "bench/on_screen.hpp"
#include "client/app/app.hpp"
#include "client/present/renderer.hpp"
#include "core/content/content.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>

namespace tarvex {
namespace {

using Clock = std::chrono::steady_clock;

enum class Idle : std::int64_t { Shown, Minimised, Hidden };

std::string describe(const platform::Window& window) {
  const platform::FramePacer* pacer = window.pacer();
  std::string out = window.visibility() == platform::Visibility::Shown ? "shown" : "hidden";
  if (pacer != nullptr) {
    out += pacer->rests() ? ", resting to " : ", swap interval taken, ";
    out += std::to_string(std::lround(1.0 / pacer->period())) + " Hz display";
  }
  return out;
}

void BM_IdleMenuOnScreen(benchmark::State& state) {
  const auto idle = static_cast<Idle>(state.range(0));
  auto window = bench::open_window(state, 4, platform::Pacing::Display);
  if (!window) return;
  auto content = content::load(std::nullopt, "hangar");
  auto renderer = Renderer::create(window->canvas());
  if (!content || !renderer) {
    state.SkipWithError("cannot load the content or set up drawing");
    return;
  }
  // No saved session: the sign-in screen, waiting for a click.
  Services services;
  services.locate_store = [] { return std::optional<SessionStore>(); };
  services.print_line = [](std::string_view) {};
  services.print_error_line = [](std::string_view) {};
  App app = App::create(LaunchOptions{}, std::move(*content), Rng(1), std::move(services));
  const auto run_for = [&](Clock::duration length) {
    int frames = 0;
    for (const auto end = Clock::now() + length; Clock::now() < end; ++frames) {
      window->begin_frame();
      const auto& clock = window->clock();
      app.frame(*renderer,
                Frame{window->canvas(), window->input(), clock.time(), clock.frame_time()});
      window->present();
    }
    return frames;
  };
  // Long enough for the driver's first compilations and for the pacer to judge the swap.
  run_for(std::chrono::seconds(1));
  if (idle == Idle::Minimised) window->minimize();
  if (idle == Idle::Hidden) window->hide();
  run_for(std::chrono::milliseconds(300));
  if (idle != Idle::Shown && window->visibility() == platform::Visibility::Shown) {
    state.SkipWithError("the window stayed visible (no window manager to minimise it?)");
    return;
  }
  bench::FrameCost cost;
  for (auto _ : state) {
    const double cpu = bench::process_cpu_seconds();
    const auto began = Clock::now();
    cost.frames += run_for(std::chrono::seconds(3));
    cost.seconds += std::chrono::duration<double>(Clock::now() - began).count();
    cost.cpu_seconds += bench::process_cpu_seconds() - cpu;
  }
  bench::report(state, cost);
  state.SetLabel(describe(*window));
}
// 0: shown, 1: minimised, 2: hidden.
BENCHMARK(BM_IdleMenuOnScreen)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The pacing on its own: a small window whose frames cost next to nothing, which unpaced would
// run at hundreds of frames a second.
void BM_PacedEmptyFramesOnScreen(benchmark::State& state) {
  auto window = bench::open_window(state, 0, platform::Pacing::Display);
  if (!window) return;
  window->set_size({64, 64});
  const auto clear = [&] { window->canvas().clear({0.0f, 0.0f, 0.0f, 1.0f}); };
  bench::report(state, bench::frames_on_screen(state, *window, clear));
  state.SetLabel(describe(*window));
}
BENCHMARK(BM_PacedEmptyFramesOnScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarvex
