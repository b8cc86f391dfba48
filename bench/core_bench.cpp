#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "core/content/builtin.hpp"
#include "core/content/map.hpp"
#include "core/content/map_records.hpp"

namespace tarvex {
namespace {

// A valid map of cols x rows unit crates, 1 m apart, on a floor just large enough, with the
// spawns in the empty strips north and south of the grid.
std::string grid_map_text(int cols, int rows) {
  // Crates stand on a 2 m pitch: 50 columns give centres from -49 to 49 on a width of 104, which
  // leaves 2.5 m clear at either side.
  const float width = static_cast<float>(2 * cols + 4);
  const float depth = static_cast<float>(2 * rows + 4);
  std::string text = fmt::format(
      "(name: \"Grid\", size: ({:.1f}, {:.1f}),\n"
      " spawns: [(team: Red, at: (0.0, {:.1f})), (team: Blue, at: (0.0, {:.1f}))],\n"
      " spawn_areas: [(team: Red, at: (0.0, {:.1f}), size: (4.0, 1.0)),\n"
      "               (team: Blue, at: (0.0, {:.1f}), size: (4.0, 1.0))],\n"
      " // generated: {} crates\n pieces: [\n",
      width, depth, -depth / 2 + 1, depth / 2 - 1, -depth / 2 + 1, depth / 2 - 1, cols * rows);
  for (int i = 0; i < cols; ++i) {
    for (int j = 0; j < rows; ++j) {
      text +=
          fmt::format("  (kind: Crate, at: ({:.1f}, {:.1f}), size: (1.0, 1.0)),\n",
                      static_cast<float>(-cols + 1 + 2 * i), static_cast<float>(-rows + 1 + 2 * j));
    }
  }
  return text + " ],\n)\n";
}

void BM_MapParseHangar(benchmark::State& state) {
  const auto text = builtin::hangar_text();
  for (auto _ : state) benchmark::DoNotOptimize(map::parse(text));
}
BENCHMARK(BM_MapParseHangar)->Unit(benchmark::kMicrosecond);

void BM_ReaderLargeMap(benchmark::State& state) {
  const std::string text = grid_map_text(50, 40);
  for (auto _ : state) benchmark::DoNotOptimize(rec::read<MapDef>(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReaderLargeMap)->Unit(benchmark::kMillisecond);

void BM_Validate2000Pieces(benchmark::State& state) {
  const auto map = map::parse(grid_map_text(50, 40));
  // The failed parse is tested first, since it has no pieces to count; otherwise a grid that is
  // not 50 x 40 = 2000 crates would be timed under the wrong name.
  if (!map || map->pieces.size() != 2000) {
    state.SkipWithError(map ? "wrong piece count" : map.error().message().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(map->validate());
}
BENCHMARK(BM_Validate2000Pieces)->Unit(benchmark::kMillisecond);

// Every sound the game makes at start-up, from parsing the book to the last sample; the
// target is 50 ms for all of them together.
void BM_SynthesiseEveryBuiltInSound(benchmark::State& state) {
  std::size_t samples = 0;
  for (auto _ : state) {
    const auto book = builtin::sounds();
    if (!book) {
      state.SkipWithError(book.error().c_str());
      return;
    }
    const auto all = synthesise_all(*book, kSoundRate);
    samples = 0;
    for (const auto& one : all) samples += one.size();
    benchmark::DoNotOptimize(all.data());
  }
  state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_SynthesiseEveryBuiltInSound)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvex
