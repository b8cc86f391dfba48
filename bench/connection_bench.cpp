// Queue-to-wire latency and idle cost of the game-server connection over loopback, keeping up
// with a flood of huge snapshots, and the online match's scene building.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/match/online_match.hpp"
#include "client/online/game_connection.hpp"
#include "core/channel.hpp"
#include "core/content/builtin.hpp"
#include "core/net/protocol.hpp"
#include "core/rng.hpp"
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
    if (!peer.read()) return;
    tx.send(Clock::now());
    peer.send_text(
        R"({"type":"welcome","username":"bench","version":5,"quick_play":false,"rejoin_seconds":60})");
    while (peer.read()) tx.send(Clock::now());
  }};
  online::GameConnection connection = online::GameConnection::open_url(server.url(), "bench");

  // The hello has arrived and the welcome come back: nothing is held any more.
  bool ready() {
    return arrivals.second.recv_for(10s).has_value() && connection.events().recv_for(10s);
  }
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
  online_match::OnlineMatch match(0, builtin::map("hangar").value(), builtin::weapons().value());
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
    std::vector<heard::Sound> sounds;
    match.receive(std::move(s), 1.0 + 0.033 * k, sounds);
  }
  for (auto _ : state) {
    auto scene = match.scene(1.05);
    benchmark::DoNotOptimize(scene);
  }
}
BENCHMARK(BM_OnlineMatchScene)->Unit(benchmark::kMicrosecond);

// A snapshot of about 1 MB (8 players and 20,000 bullets at full precision) whose clock and
// one event are written as `{k}` placeholders, so each one sent can carry its own number cheaply.
struct FloodText {
  std::string before_clock, before_event, after_event;

  FloodText() {
    Rng rng(9);
    Snapshot s;
    s.time_left = 0.5f;
    for (PlayerId id = 0; id < 8; ++id) {
      s.players.push_back(
          bench_player(id, id % 2 ? Team::Blue : Team::Red, static_cast<float>(id)));
    }
    for (int b = 0; b < 20000; ++b) {
      auto draw = [&] { return static_cast<float>(rng.unit()) * 40.0f - 20.0f; };
      s.bullets.push_back({{draw(), draw()}, {draw() / 20.0f, draw() / 20.0f}});
    }
    s.events = {match_event::Respawn{123456789}};
    const std::string text = net::encode(ServerMessage{server_message::Snapshot{s}}).value();
    const auto clock = text.find("\"time_left\":0.5") + 12;
    const auto event = text.find("123456789");
    before_clock = text.substr(0, clock);
    before_event = text.substr(clock + 3, event - clock - 3);
    after_event = text.substr(event + 9);
  }

  std::string numbered(std::uint32_t k) const {
    const std::string n = std::to_string(k);
    return before_clock + n + ".0" + before_event + n + after_event;
  }
};

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Snapshots of about 1 MB sent at twice the rate the client can read them in full, for eight
// seconds. Backlog: how far behind its schedule the newest state the frame loop has is, over
// the last six seconds (target: under 0.5 s); memory must stay flat and no event may go missing.
void BM_SnapshotFlood(benchmark::State& state) {
  const FloodText flood;
  std::vector<double> decode_s;
  for (int i = 0; i < 5; ++i) {
    const std::string text = flood.numbered(static_cast<std::uint32_t>(i));
    const auto start = Clock::now();
    benchmark::DoNotOptimize(net::decode_server_message(text));
    decode_s.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(decode_s.begin(), decode_s.end());
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(decode_s[2] / 2.0));
  const auto run = 8s;
  const auto count = static_cast<std::uint32_t>(run / period);
  std::atomic<Clock::rep> start_ticks{0};

  testing::WsServer server([&](testing::Peer& peer) {
    peer.read();  // hello
    const auto t0 = Clock::now();
    start_ticks.store(t0.time_since_epoch().count());
    for (std::uint32_t k = 0; k < count; ++k) {
      std::this_thread::sleep_until(t0 + period * k);
      peer.send_text(flood.numbered(k));
    }
    peer.send_text(R"({"type":"left_room"})");
    while (peer.read()) {
    }
  });

  for (auto _ : state) {
    online::GameConnection connection = online::GameConnection::open_url(server.url(), "bench");
    std::vector<double> backlog;
    std::uint32_t next_event = 0;
    std::uint32_t missing = 0, delivered = 0;
    std::size_t rss_after_warm_up = 0;
    bool done = false;
    const auto give_up = Clock::now() + run + 30s;
    while (!done && Clock::now() < give_up) {
      std::this_thread::sleep_for(16ms);  // one frame
      while (auto event = connection.try_recv()) {
        const auto* m = std::get_if<online::net_event::Message>(&*event);
        if (m == nullptr) {
          state.SkipWithError(std::get<online::net_event::Closed>(*event).reason.c_str());
          return;
        }
        const auto* snap = std::get_if<server_message::Snapshot>(&m->message);
        if (snap == nullptr) {
          done = true;
          break;
        }
        ++delivered;
        for (const MatchEvent& e : snap->snapshot.events) {
          const auto k = std::get<match_event::Respawn>(e).player;
          missing += k - next_event;
          next_event = k + 1;
        }
        const auto k = static_cast<std::uint32_t>(snap->snapshot.time_left);
        const Clock::time_point t0{Clock::duration{start_ticks.load()}};
        const auto due = t0 + period * k;
        if (due - t0 >= 2s) {
          if (rss_after_warm_up == 0) rss_after_warm_up = resident_bytes();
          backlog.push_back(std::chrono::duration<double>(Clock::now() - due).count() * 1e3);
        }
      }
    }
    std::sort(backlog.begin(), backlog.end());
    state.counters["text_mb"] = static_cast<double>(flood.numbered(0).size()) / 1e6;
    state.counters["decode_ms"] = decode_s[2] * 1e3;
    state.counters["sent"] = count;
    state.counters["delivered_whole"] = delivered;
    state.counters["events_missing"] = missing + (count - next_event);
    state.counters["backlog_p50_ms"] = backlog.empty() ? -1.0 : backlog[backlog.size() / 2];
    state.counters["backlog_max_ms"] = backlog.empty() ? -1.0 : backlog.back();
    state.counters["rss_growth_mb"] =
        (static_cast<double>(resident_bytes()) - static_cast<double>(rss_after_warm_up)) / 1e6;
  }
}
BENCHMARK(BM_SnapshotFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvex
