// Bots on the game server: the thinking of all eight bots of a 4 v 4 in one step, and the
// whole step of a room that bots alone play, both in a match well under way.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/bots/bot_crew.hpp"
#include "core/content/builtin.hpp"

namespace tarvex::bot {
namespace {

struct AllBots {
  MapDef map = builtin::map("hangar").value();
  std::shared_ptr<const nav::Nav> nav = nav::Nav::build(map);
  std::uint64_t seed = 0;
  std::optional<versus::TeamMatch> match;
  std::optional<Crew> crew;

  AllBots() { restart(); }

  // A fresh match, played for twenty seconds so the bots have met.
  void restart() {
    ++seed;
    std::vector<versus::Entrant> players;
    for (PlayerId id = 1; id <= 8; ++id) {
      players.push_back({id, "Bot " + std::to_string(id), id <= 4 ? Team::Red : Team::Blue});
    }
    match.emplace(versus::TeamMatch::create(map, builtin::weapons().value(),
                                            builtin::movement().value(), players, Rng(seed))
                      .value());
    crew.emplace(nav, Skill::Normal, seed);
    for (PlayerId id = 1; id <= 8; ++id) crew->seat(id);
    for (int i = 0; i < 20 * 60 && !match->result(); ++i) step();
  }
  void step() {
    crew->drive(*match);
    match->step();
  }
};

// Once per map when a server with bots starts.
void BM_NavBuildHangar(benchmark::State& state) {
  const MapDef map = builtin::map("hangar").value();
  for (auto _ : state) benchmark::DoNotOptimize(nav::Nav::build(map));
}
BENCHMARK(BM_NavBuildHangar)->Unit(benchmark::kMillisecond);

void BM_BotsThink4v4(benchmark::State& state) {
  AllBots room;
  std::uint64_t steps = 0;
  for (auto _ : state) {
    room.crew->drive(*room.match);
    state.PauseTiming();
    room.match->step();
    if (++steps % 30 == 0) room.match->snapshot();
    if (room.match->result()) room.restart();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BotsThink4v4);

void BM_BotRoomStep4v4(benchmark::State& state) {
  AllBots room;
  std::uint64_t steps = 0;
  for (auto _ : state) {
    room.step();
    if (++steps % 30 == 0 || room.match->result()) {
      // Snapshots keep the event list short; their encoding is priced elsewhere.
      state.PauseTiming();
      room.match->snapshot();
      if (room.match->result()) room.restart();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_BotRoomStep4v4);

}  // namespace
}  // namespace tarvex::bot
