// CPU cost of building frames in the batching canvas, with a backend that draws nothing, and of
// mixing one device buffer of sound.
#include "client/platform/audio_mixer.hpp"
#include "client/platform/batch_canvas.hpp"
#include "client/platform/recording_canvas.hpp"
#include "client/platform/text_fit.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace tarvex::platform;

// 10 000 mixed shapes under a world camera and 300 glyph runs at HUD sizes on screen.
void BM_BatchShapes(benchmark::State& state) {
  NullBackend backend;
  BatchCanvas canvas(backend, Font::builtin());
  const std::array<std::string, 6> labels{"PRACTICE",  "FIRST TO 15",   "someone",
                                          "RELOADING", "PAN KILL WINS", "98 ms"};
  const std::array<int, 6> sizes{14, 18, 19, 22, 30, 46};
  Camera2D world;
  world.zoom = {2.0f / (26.0f * 1.6f), 1.0f / 13.0f};
  int draw_calls = 0;
  for (auto _ : state) {
    canvas.begin_frame({1280, 800});
    canvas.clear(palette::menu_background);
    canvas.set_camera(world);
    for (int i = 0; i < 10000; ++i) {
      const float x = static_cast<float>(i % 100) * 0.25f - 12.0f;
      const float y = static_cast<float>(i / 100) * 0.25f - 12.0f;
      const Color c{0.1f * static_cast<float>(i % 10), 0.5f, 0.3f, 1.0f};
      switch (i % 5) {
        case 0:
          canvas.fill_rect({x, y, 0.2f, 0.2f}, c);
          break;
        case 1:
          canvas.fill_circle({x, y}, 0.3f, c);
          break;
        case 2:
          canvas.fill_triangle({x, y}, {x + 0.2f, y}, {x, y + 0.2f}, c);
          break;
        case 3:
          canvas.line({x, y}, {x + 0.5f, y + 0.3f}, 0.06f, c);
          break;
        default:
          canvas.circle_outline({x, y}, 0.3f, 0.04f, c);
          break;
      }
    }
    canvas.set_screen_camera();
    for (int i = 0; i < 300; ++i) {
      const auto k = static_cast<std::size_t>(i) % labels.size();
      canvas.text(labels[k],
                  {static_cast<float>(i % 40) * 30.0f, static_cast<float>(i / 40) * 90.0f},
                  sizes[k], palette::white);
    }
    canvas.end_frame();
    draw_calls = canvas.stats().draw_calls;
    benchmark::DoNotOptimize(backend.vertices_drawn);
  }
  state.counters["draw_calls"] = draw_calls;
  state.counters["vertices"] = static_cast<double>(canvas.stats().vertices);
}
BENCHMARK(BM_BatchShapes)->Unit(benchmark::kMicrosecond);

// Measuring text, as the HUD does for every centred or right-aligned label.
void BM_MeasureText(benchmark::State& state) {
  const Font& font = Font::builtin();
  float total = 0.0f;
  for (auto _ : state) {
    total += font.measure("Your team plays on a player short", 22);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_MeasureText);

// Fitting a player's name into a lobby column: the cost must not follow the name's length, so
// a name of 100 000 characters (the second run) costs about what a short one does.
void BM_FitName(benchmark::State& state) {
  RecordingCanvas canvas;
  const std::string name(static_cast<std::size_t>(state.range(0)), 'W');
  for (auto _ : state) {
    std::string fitted = fit_line(canvas, name, 28, 435.0f);
    benchmark::DoNotOptimize(fitted.data());
  }
}
BENCHMARK(BM_FitName)->Arg(12)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Wrapping a 300-character error on four lines, as the sign-in screen does every frame.
void BM_WrapError(benchmark::State& state) {
  RecordingCanvas canvas;
  std::string error = "could not reach the server";
  while (error.size() < 300) error += " (Failed to connect to 127.0.0.1 port 46785 after 0 ms)";
  for (auto _ : state) {
    auto lines = fit_lines(canvas, error, 26, 736.0f, 4);
    benchmark::DoNotOptimize(lines.data());
  }
}
BENCHMARK(BM_WrapError)->Unit(benchmark::kMicrosecond);

// The recording canvas, which every renderer and HUD test draws through.
void BM_RecordShapes(benchmark::State& state) {
  RecordingCanvas canvas;
  for (auto _ : state) {
    canvas.reset_ops();
    for (int i = 0; i < 1000; ++i) {
      canvas.fill_circle({static_cast<float>(i), 1.0f}, 0.3f, palette::orange);
    }
    benchmark::DoNotOptimize(canvas.ops().data());
  }
}
BENCHMARK(BM_RecordShapes)->Unit(benchmark::kMicrosecond);

// One 512-frame device buffer with every voice sounding, each panned, half of them muffled and
// half pitched (the slower paths), from sounds long enough that voices rarely need restarting.
void BM_MixBuffer(benchmark::State& state) {
  std::vector<float> sound(10 * kMixRate);
  std::uint32_t seed = 1;
  for (float& x : sound) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
  }
  Mixer mixer(SoundBank{sound});
  const auto fill = [&] {
    mixer.stop_all();
    for (std::size_t i = 0; i < kVoiceCount; ++i) {
      const float f = static_cast<float>(i) / static_cast<float>(kVoiceCount);
      mixer.play(
          {0, 0.1f, 2.0f * f - 1.0f, i % 2 == 0 ? f : 0.0f, i % 4 < 2 ? 1.0f : 0.9f + f * 0.2f});
    }
  };
  fill();
  std::vector<float> out(512 * kMixChannels);
  mixer.render(out);
  for (auto _ : state) {
    if (mixer.voices_playing() < kVoiceCount) {
      state.PauseTiming();
      fill();
      state.ResumeTiming();
    }
    mixer.render(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["voices"] = static_cast<double>(mixer.voices_playing());
}
BENCHMARK(BM_MixBuffer)->Unit(benchmark::kMicrosecond);

}  // namespace
