// Queue-to-wire latency and idle cost of the game-server connection over loopback, and the
// online match's scene building.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "client/match/online_match.hpp"
#include "client/online/game_connection.hpp"
#include "core/builtin.hpp"
#include "core/channel.hpp"
#include "tests/client/online/connection_server.hpp"

namespace tarvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A server that notes when it has read each message, and a connection whose hello went out.
struct Loopback {
  std::pair<Sender<Clock::time_point>, Receiver<Clock::time_point>> arrivals =
      channel<Clock::time_point>();
  testing::WsServer server{[tx = arrivals.first](testing::Peer& peer) mutable {
    while (peer.read()) tx.send(Clock::now());
  }};
  online::GameConnection connection = online::GameConnection::open_url(server.url(), "bench");

  bool ready() { return arrivals.second.recv_for(10s).has_value(); }  // the hello
};

double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// From Connection::send to the server having read the frame.
void BM_QueueToWire(benchmark::State& state) {
  Loopback loop;
  if (!loop.ready()) {
    state.SkipWithError("no connection");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    const auto sent = Clock::now();
    loop.connection.send(client_message::Ping{1.5});
    const auto read = loop.arrivals.second.recv_for(10s);
    if (!read) {
      state.SkipWithError("frame never arrived");
      return;
    }
    const std::chrono::duration<double> took = *read - sent;
    state.SetIterationTime(took.count());
    micros.push_back(took.count() * 1e6);
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    return micros[std::min(micros.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(micros.size())))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}
BENCHMARK(BM_QueueToWire)->UseManualTime()->Unit(benchmark::kMicrosecond);

// CPU the whole process (client thread and idle server) burns while an open connection idles
// for five seconds; the target is at most 5 ms.
void BM_IdleConnectionCpu(benchmark::State& state) {
  Loopback loop;
  if (!loop.ready()) {
    state.SkipWithError("no connection");
    return;
  }
  for (auto _ : state) {
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(5s);
    state.counters["cpu_ms_per_5s"] = (process_cpu_seconds() - before) * 1e3;
  }
}
BENCHMARK(BM_IdleConnectionCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

PlayerState bench_player(PlayerId id, Team team, float x) {
  PlayerState p;
  p.id = id;
  p.name = "player" + std::to_string(id);
  p.team = team;
  p.position = {x, x * 0.5f};
  p.aim = {1, 0};
  p.health = 1.0f;
  p.alive = true;
  p.weapon = "UMP45";
  p.next_weapon = "Vector";
  return p;
}

// Eight players, a hundred bullets, a full feed, between two snapshots.
void BM_OnlineMatchScene(benchmark::State& state) {
  online::OnlineMatch match(0, builtin::map("hangar").value(), builtin::weapons().value());
  for (unsigned k = 0; k < 2; ++k) {
    Snapshot s;
    for (PlayerId id = 0; id < 8; ++id) {
      s.players.push_back(
          bench_player(id, id % 2 ? Team::Blue : Team::Red, static_cast<float>(id + k)));
    }
    for (int b = 0; b < 100; ++b) {
      s.bullets.push_back({{static_cast<float>(b) * 0.1f, 1.0f}, {0.0f, 1.0f}});
    }
    for (PlayerId id = 1; id < 7; ++id) s.events.push_back(match_event::Kill{id, id + 1, {}});
    match.receive(std::move(s), 1.0 + 0.033 * k);
  }
  for (auto _ : state) {
    auto scene = match.scene(1.05);
    benchmark::DoNotOptimize(scene);
  }
}
BENCHMARK(BM_OnlineMatchScene)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvex
