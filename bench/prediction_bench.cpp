// The own player's prediction in an online match: the frame's replay of every input the server
// has not acknowledged, at the predictor's bound of two seconds (120 inputs), among the seven
// other bodies of a 4 v 4 on the built-in hangar. Each frame also takes a snapshot, so the
// correction's measure is paid too. The target is 0.2 ms a frame.
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/match/predictor.hpp"
#include "core/content/builtin.hpp"

namespace tarvex::prediction {
namespace {

// Circling and sprinting now and then, so the walk meets the crates and bodies nearby.
InputState circling(std::uint64_t seq, Vec2 around) {
  const float a = static_cast<float>(seq) * 0.05f;
  InputState in;
  in.move_axis = {std::cos(a), std::sin(a)};
  in.sprint = seq % 40 < 20;
  in.aim_at = around + Vec2{std::cos(a * 3.0f), std::sin(a * 3.0f)};
  return in;
}

void BM_PredictTwoSecondsAmongSeven(benchmark::State& state) {
  const MapDef map = builtin::map("hangar").value();
  Predictor predictor(map, builtin::movement().value());
  // Between the crate and the container in front of the north base, where every kind of push
  // happens within a few metres.
  PlayerState me;
  me.position = {-3.0f, -13.5f};
  me.alive = true;
  me.aim = {0.0f, 1.0f};
  const std::vector<Vec2> others = {{-4.0f, -13.0f}, {-2.0f, -14.5f}, {-3.5f, -15.0f},
                                    {-1.0f, -12.0f}, {-5.0f, -14.0f}, {-2.5f, -11.5f},
                                    {-4.5f, -12.0f}};
  std::uint64_t seq = 0;
  for (; seq < kMostUnacknowledged; ++seq) predictor.sent({seq, circling(seq, me.position)});
  predictor.receive(me, std::nullopt);
  double now = 0.0;
  predictor.frame(now, circling(seq, me.position), 0.0f, others);

  for (auto _ : state) {
    const InputState in = circling(seq, me.position);
    predictor.sent({seq, in});
    predictor.receive(me, seq - kMostUnacknowledged);
    ++seq;
    now += 1.0 / 60.0;
    benchmark::DoNotOptimize(predictor.frame(now, in, 0.5f, others));
  }
  state.counters["inputs"] = static_cast<double>(predictor.unacknowledged());
}
BENCHMARK(BM_PredictTwoSecondsAmongSeven)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvex::prediction
