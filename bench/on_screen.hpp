// Shared by the benchmarks that draw in a real window (under xvfb-run: Mesa's software OpenGL).
// A frame's cost is its wall time and the CPU time of the whole process, which on a software
// rasteriser includes the driver's drawing threads.
#pragma once

#include "client/platform/window.hpp"

#include <benchmark/benchmark.h>
// Marks for callgrind around the measured frames; without valgrind's headers (on macOS, say) the
// benchmarks only lose the count.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS
#endif

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

namespace tarvex::bench {

inline double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Skips the benchmark, and gives nothing, without a display or a context.
inline std::optional<platform::Window> open_window(benchmark::State& state, int samples,
                                                   platform::Pacing pacing) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    state.SkipWithError("no display (run under xvfb-run -a)");
    return std::nullopt;
  }
  platform::WindowConfig config;
  config.samples = samples;
  config.pacing = pacing;
  auto window = platform::Window::open(config);
  if (!window) {
    state.SkipWithError(window.error().c_str());
    return std::nullopt;
  }
  return std::move(*window);
}

// A fixed number of measured frames where TARVEX_BENCH_FRAMES asks for one (a count taken
// under callgrind, where a frame takes seconds), else as long as Google Benchmark chooses.
inline void frames_from_environment(benchmark::internal::Benchmark* b) {
  const char* frames = std::getenv("TARVEX_BENCH_FRAMES");
  if (frames == nullptr) return;
  const long n = std::strtol(frames, nullptr, 10);
  if (n > 0) b->Iterations(n);
}

struct FrameCost {
  double frames = 0.0;
  double seconds = 0.0;      // wall
  double cpu_seconds = 0.0;  // the process's, all threads
};

// Draws frames with `draw` between beginning and presenting each: first until the driver has
// built what the frame needs and the timing settles (10 frames and half a second at least; the
// first frames mostly measure shader compilation), then once per benchmark iteration.
template <class Draw>
FrameCost frames_on_screen(benchmark::State& state, platform::Window& window, Draw&& draw) {
  using Clock = std::chrono::steady_clock;
  const auto frame = [&] {
    window.begin_frame();
    draw();
    window.present();
  };
  const auto warm = Clock::now() + std::chrono::milliseconds(500);
  for (int i = 0; i < 10 || Clock::now() < warm; ++i) frame();
  const double cpu = process_cpu_seconds();
  const auto began = Clock::now();
  // Under callgrind (scripts/frame-instructions) the count covers the measured frames alone;
  // outside it these do nothing.
  CALLGRIND_ZERO_STATS;
  for (auto _ : state) frame();
  CALLGRIND_DUMP_STATS;
  FrameCost cost;
  cost.frames = static_cast<double>(state.iterations());
  cost.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  cost.cpu_seconds = process_cpu_seconds() - cpu;
  return cost;
}

// Frames a second, and CPU milliseconds a frame and percent of one core.
inline void report(benchmark::State& state, const FrameCost& cost) {
  if (cost.frames <= 0.0 || cost.seconds <= 0.0) return;
  state.counters["fps"] = cost.frames / cost.seconds;
  state.counters["cpu_ms"] = cost.cpu_seconds * 1000.0 / cost.frames;
  state.counters["cpu_pct"] = cost.cpu_seconds * 100.0 / cost.seconds;
}

}  // namespace tarvex::bench
