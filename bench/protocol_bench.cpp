// Protocol speed: decoding a busy snapshot against a bare DOM parse of the same text (the
// decoder, with every check, should stay within 1.5 times it), and writing one input message
// (at most 1 us).
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/net/protocol.hpp"
#include "core/rng.hpp"

namespace tarvex {
namespace {

// Reals with full-length digits, as a simulation produces them.
Vec2 draw_vec(Rng& rng, float extent) {
  // A braced list is evaluated left to right, so x is drawn before y and a given seed yields the
  // same vectors with every compiler.
  return {rng.uniform(-extent, extent), rng.uniform(-extent, extent)};
}

// The fixed seed makes each call return the same text, so the decoder and the bare parse work on
// equal input. Adding or moving a draw changes the values after it.
std::string busy_snapshot() {
  Rng rng(42);
  Snapshot s;
  s.time_left = 187.43f;
  s.red_kills = 23;
  s.blue_kills = 19;
  for (PlayerId id = 0; id < 8; ++id) {
    PlayerState p;
    p.id = id;
    p.name = "player_" + std::to_string(id * 37);
    p.team = id % 2 == 0 ? Team::Red : Team::Blue;
    p.position = draw_vec(rng, 20.0f);
    p.aim = draw_vec(rng, 1.0f);
    p.health = rng.uniform(0.0f, 1.0f);
    // Player 3 is the one dead player, with a respawn time running; the other seven are alive with
    // zero.
    p.alive = id != 3;
    p.respawn_in = id == 3 ? 2.37f : 0.0f;
    p.slot = id + 2;
    p.weapon = "AK-47";
    p.category = Category::AssaultRifle;
    p.mode = FireMode::Auto;
    p.ammo = 17;
    p.magazine = 30;
    // Only players 0, 3 and 6 get a reload progress; the rest keep the field's default.
    if (id % 3 == 0) p.reload_progress = rng.uniform(0.0f, 1.0f);
    p.kills = id * 2;
    p.deaths = id;
    p.assists = 1;
    p.best_streak = 2;
    p.next_weapon = "M4A1";
    s.players.push_back(p);
  }
  for (int i = 0; i < 100; ++i) s.bullets.push_back({draw_vec(rng, 20.0f), draw_vec(rng, 1.0f)});
  // Thirty events over five cases give six of each kind. The second player is the next id,
  // wrapping from 7 to 0, so nobody hits or kills themselves.
  for (int i = 0; i < 30; ++i) {
    const auto who = static_cast<PlayerId>(i % 8);
    const PlayerId other = (who + 1) % 8;
    MatchEvent& e = s.events.emplace_back();
    switch (i % 5) {
      case 0:
        e = match_event::Shot{who, draw_vec(rng, 20.0f), draw_vec(rng, 1.0f), Category::Smg};
        break;
      case 1:
        e = match_event::Impact{draw_vec(rng, 20.0f)};
        break;
      case 2:
        e = match_event::Hit{who, other, draw_vec(rng, 20.0f), 23.5f, draw_vec(rng, 1.0f)};
        break;
      case 3:
        e = match_event::Kill{who, other, draw_vec(rng, 20.0f)};
        break;
      default:
        e.emplace<match_event::NewWeapon>(who, 5u, "Vector");
        break;
    }
  }
  return net::encode(ServerMessage{server_message::Snapshot{std::move(s)}}).value();
}

// The text is built once, outside the loop; the message is destroyed inside it, so freeing its
// memory is part of the time.
void BM_SnapshotDecode(benchmark::State& state) {
  const std::string text = busy_snapshot();
  for (auto _ : state) {
    auto message = net::decode_server_message(text);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SnapshotDecode);

// The baseline for the decoder. Both report bytes over the same text, so staying within 1.5 times
// the parse means at least two thirds of its bytes per second.
void BM_SnapshotDomParse(benchmark::State& state) {
  const std::string text = busy_snapshot();
  for (auto _ : state) {
    auto dom = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(dom);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SnapshotDomParse);

void BM_InputEncode(benchmark::State& state) {
  client_message::Input input;
  input.input.move_axis = {1.0f, -1.0f};
  input.input.sprint = true;
  input.input.aim_at = {13.714286f, -7.0833335f};
  input.input.fire_held = true;
  // The message is wrapped once, ahead of the loop, so only the encoding and the text it allocates
  // are timed.
  const ClientMessage message = input;
  for (auto _ : state) {
    auto text = net::encode(message);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_InputEncode);

}  // namespace
}  // namespace tarvex
