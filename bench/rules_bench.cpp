// Frame costs of the practice rules on the built-in hangar.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/match/practice_tick.hpp"
#include "core/content/builtin.hpp"
#include "core/rules/sight.hpp"

namespace tarvex {
namespace {

world::World hangar(Rng& rng) {
  return world::World::create(builtin::map("hangar").value(), builtin::weapons().value(),
                              builtin::movement().value(), rng);
}

// Bullets spread over the whole floor in every direction with plenty of range left, a few
// of them in the middle of a piece or a target, so every path of the flight test is taken.
std::vector<Bullet> bullets_in_flight(const world::World& w, std::size_t count, Rng& rng) {
  std::vector<Bullet> out;
  out.reserve(count);
  const Vec2 half = w.map.size * 0.5f;
  for (std::size_t i = 0; i < count; ++i) {
    const auto x = static_cast<float>(rng.signed_unit() * static_cast<double>(half.x));
    const auto z = static_cast<float>(rng.signed_unit() * static_cast<double>(half.z));
    const auto a = static_cast<float>(rng.unit() * 6.283185307179586);
    // Weak bullets: no target falls within one tick, so every iteration does the same work.
    out.push_back(Bullet{{x, z}, {std::cos(a), std::sin(a)}, 1.0f, 40.0f});
  }
  return out;
}

void practice_tick(benchmark::State& state, std::size_t bullet_count) {
  Rng rng(99);
  world::World w = hangar(rng);
  w.swap_left = 0.0f;
  w.position = {0.0f, -16.8f};  // touching a target, so the body pushes run too
  const std::vector<Bullet> bullets = bullets_in_flight(w, bullet_count, rng);
  const std::vector<world::Target> targets = w.targets;
  const Vec2 start = w.position;
  Effects fx;
  InputState in;
  in.move_axis = {0.3f, 1.0f};
  in.aim_at = {5.0f, 5.0f};
  const float dt = 1.0f / 60.0f;
  std::size_t events = 0;
  heard::Stride stride;
  std::vector<heard::Sound> sounds;
  for (auto _ : state) {
    sounds.clear();
    w.bullets = bullets;
    w.targets = targets;
    w.position = start;
    fx.reset();
    practice::tick(w, fx, in, dt, practice::Enter::NotPressed, rng, stride, sounds);
    events += w.events.size();
    benchmark::DoNotOptimize(w.bullets.data());
  }
  state.counters["events_per_tick"] =
      static_cast<double>(events) / static_cast<double>(state.iterations());
}

void BM_PracticeTick200Bullets(benchmark::State& state) {
  practice_tick(state, 200);
}
void BM_PracticeTick10Bullets(benchmark::State& state) {
  practice_tick(state, 10);
}
BENCHMARK(BM_PracticeTick200Bullets);
BENCHMARK(BM_PracticeTick10Bullets);

// The shadows from a grid of eyes over the whole floor, one eye per call.
void BM_ShadowsHangar(benchmark::State& state) {
  Rng rng(1);
  const world::World w = hangar(rng);
  std::vector<Vec2> eyes;
  for (float x = -11.5f; x <= 11.5f; x += 1.0f) {
    for (float z = -21.5f; z <= 21.5f; z += 1.0f) eyes.push_back({x, z});
  }
  std::size_t i = 0;
  std::size_t quads = 0;
  for (auto _ : state) {
    const auto polygons = sight::shadows(w.pieces, eyes[i]);
    quads += polygons.size();
    benchmark::DoNotOptimize(polygons.data());
    i = (i + 1) % eyes.size();
  }
  state.counters["quads_per_call"] =
      static_cast<double>(quads) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ShadowsHangar);

}  // namespace
}  // namespace tarvex
