// Version 5's snapshots over a recorded 4 v 4 bot match: what the client pays to apply one delta
// against what it pays to read one whole snapshot today (the delta must cost no more), and what
// the server pays to round a snapshot and write a room's delta, once per room and snapshot.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/bots/bot_crew.hpp"
#include "core/content/builtin.hpp"
#include "core/net/delta.hpp"
#include "core/versus/team_match.hpp"

namespace tarvex {
namespace {

struct Recorded {
  std::vector<Snapshot> snapshots;  // as the match made them
  std::vector<std::string> whole;   // today's version-5 snapshot texts
  std::vector<std::string> deltas;  // the same as deltas, the first whole
};

// Two minutes of a match, so the air holds the shots of a fight as well as quiet stretches.
const Recorded& recorded() {
  static const Recorded r = [] {
    Recorded out;
    const MapDef map = builtin::map("hangar").value();
    const auto nav = nav::Nav::build(map);
    std::vector<versus::Entrant> roster;
    for (PlayerId id = 1; id <= 8; ++id) {
      roster.push_back({id, "Bot " + std::to_string(id), id <= 4 ? Team::Red : Team::Blue});
    }
    auto match = versus::TeamMatch::create(map, builtin::weapons().value(),
                                           builtin::movement().value(), roster, Rng(3))
                     .value();
    bot::Crew crew(nav, bot::Skill::Normal, 3);
    for (PlayerId id = 1; id <= 8; ++id) crew.seat(id);
    std::optional<Snapshot> sent;
    for (int step = 1; step <= 120 * 60 && !match.result(); ++step) {
      crew.drive(match);
      match.step();
      if (step % 2 != 0) continue;
      Snapshot s = match.snapshot();
      out.whole.push_back(
          net::encode(ServerMessage{server_message::Snapshot{s}}, net::Version::V5).value());
      Snapshot rounded = net::wire_rounded(s);
      out.deltas.push_back(net::encode_delta(sent ? &*sent : nullptr, rounded).value());
      rounded.events.clear();
      sent = std::move(rounded);
      out.snapshots.push_back(std::move(s));
    }
    return out;
  }();
  return r;
}

void BM_ReadWholeSnapshot(benchmark::State& state) {
  const auto& texts = recorded().whole;
  std::size_t i = 0;
  for (auto _ : state) {
    auto message = net::decode_server_message(texts[i], net::Version::V5);
    benchmark::DoNotOptimize(message);
    i = (i + 1) % texts.size();
  }
}
BENCHMARK(BM_ReadWholeSnapshot);

// In order, as a client does; the first delta of the recording is whole, so a lap starts over.
void BM_ApplyDelta(benchmark::State& state) {
  const auto& texts = recorded().deltas;
  net::DeltaReader reader;
  std::size_t i = 0;
  for (auto _ : state) {
    auto message = reader.read(texts[i], net::Version::V5);
    benchmark::DoNotOptimize(message);
    i = (i + 1) % texts.size();
  }
}
BENCHMARK(BM_ApplyDelta);

// The server's share for a room, made once for every member on the same base: reading the
// room's snapshot text, rounding it and writing the delta on the one before.
void BM_MakeRoomDelta(benchmark::State& state) {
  const auto& texts = recorded().whole;
  std::optional<Snapshot> before;
  std::size_t i = 0;
  for (auto _ : state) {
    auto message = net::decode_server_message(texts[i], net::Version::V5);
    Snapshot rounded = net::wire_rounded(std::get<server_message::Snapshot>(*message).snapshot);
    auto text = net::encode_delta(before ? &*before : nullptr, rounded);
    benchmark::DoNotOptimize(text);
    before = std::move(rounded);
    i = (i + 1) % texts.size();
    if (i == 0) before.reset();
  }
}
BENCHMARK(BM_MakeRoomDelta);

}  // namespace
}  // namespace tarvex
