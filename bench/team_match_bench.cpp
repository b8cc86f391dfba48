// The game server's per-room costs: one 60 Hz step of a busy 4 v 4 and the encoding of its
// snapshot, which a server does once per room and version and sends to every member.
#include <cmath>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/content/builtin.hpp"
#include "core/net/protocol.hpp"
#include "core/versus/team_match.hpp"

namespace tarvex::versus {
namespace {

// A gun that keeps about a hundred rounds in the air between eight players and hurts nobody
// enough to fall, so every step does the same kind of work.
Arsenal busy_arsenal() {
  WeaponDef gun{.name = "Hose",
                .category = Category::Smg,
                .mode = FireMode::Auto,
                .damage = 0.001f,
                .interval = 0.05f,
                .magazine = 4000000000u,
                .reload = 1.0f,
                .pellets = 6,
                .spread_deg = 10.0f,
                .range = 40.0f};
  WeaponDef pan{.name = "Pan",
                .category = Category::Melee,
                .mode = FireMode::Melee,
                .damage = 60.0f,
                .interval = 0.6f,
                .magazine = 0,
                .reload = 0.0f,
                .pellets = 1,
                .spread_deg = 0.0f,
                .range = 1.4f};
  return Arsenal{{Category::Smg, Category::Melee}, {gun, pan}};
}

struct Busy {
  InputPacing pacing;
  TeamMatch match;
  std::uint64_t step = 0;

  // Queued: every player's inputs numbered and queued, one a step, as version 5 plays them.
  explicit Busy(InputPacing p = InputPacing::Latest)
      : pacing(p),
        match(TeamMatch::create(builtin::map("hangar").value(), busy_arsenal(),
                                builtin::movement().value(), roster(p), Rng(5),
                                MatchSettings{.match_time = kLongestMatchTime})
                  .value()) {
    for (int i = 0; i < 120; ++i) advance();  // the air fills up
    match.snapshot();
  }

  static std::vector<Entrant> roster(InputPacing pacing) {
    std::vector<Entrant> players;
    for (PlayerId id = 1; id <= 8; ++id) {
      players.push_back(
          {id, "player " + std::to_string(id), id <= 4 ? Team::Red : Team::Blue, pacing});
    }
    return players;
  }

  // Everybody walks in circles and sweeps the trigger around.
  void advance() {
    for (PlayerId id = 1; id <= 8; ++id) {
      const float a = static_cast<float>(step) * 0.05f + static_cast<float>(id);
      InputState in;
      in.move_axis = {std::cos(a), std::sin(a)};
      in.aim_at = match.player(id)->position + Vec2{std::cos(a * 3.0f), std::sin(a * 3.0f)};
      in.fire_held = true;
      if (pacing == InputPacing::Latest) {
        match.control(id, in);
      } else {
        match.queue(id, in, step);
      }
    }
    match.step();
    ++step;
  }
};

void BM_TeamMatchStep4v4(benchmark::State& state) {
  Busy busy(state.range(0) == 5 ? InputPacing::Queued : InputPacing::Latest);
  std::size_t bullets = 0, samples = 0;
  for (auto _ : state) {
    busy.advance();
    if (busy.step % 30 == 0) {
      // A snapshot now and then, as a server takes them, keeps the event list short.
      state.PauseTiming();
      bullets += busy.match.snapshot().bullets.size();
      ++samples;
      state.ResumeTiming();
    }
  }
  if (samples > 0) {
    state.counters["bullets_in_flight"] =
        static_cast<double>(bullets) / static_cast<double>(samples);
  }
}
// The argument is the protocol version the players speak.
BENCHMARK(BM_TeamMatchStep4v4)->Arg(4)->Arg(5);

void BM_TeamSnapshotEncode4v4(benchmark::State& state) {
  // The snapshot a 30 Hz server would send (two steps of events) with a hundred rounds in flight.
  Busy busy;
  Snapshot taken;
  for (int tries = 0; tries < 600 && taken.bullets.size() < 100; ++tries) {
    busy.advance();
    busy.advance();
    taken = busy.match.snapshot();
  }
  const auto version = static_cast<net::Version>(state.range(0));
  if (version == net::Version::V5) {
    // The same snapshot as version 5 writes it for players whose every input is numbered.
    for (PlayerState& p : taken.players) p.input_seq = 123456;
    for (MatchEvent& e : taken.events) {
      if (auto* shot = std::get_if<match_event::Shot>(&e)) shot->seq = 123456;
    }
  }
  const ServerMessage message{server_message::Snapshot{std::move(taken)}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto text = net::encode(message, version);
    bytes = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  const auto& snapshot = std::get<server_message::Snapshot>(message).snapshot;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["bullets"] = static_cast<double>(snapshot.bullets.size());
  state.counters["events"] = static_cast<double>(snapshot.events.size());
}
BENCHMARK(BM_TeamSnapshotEncode4v4)->Arg(4)->Arg(5);

}  // namespace
}  // namespace tarvex::versus
