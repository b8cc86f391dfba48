// The whole cluster under faults, as a host meets them: three nodes on one PostgreSQL and one
// Redis behind HAProxy, tarvex-load playing ten rooms across the nodes, while PostgreSQL is
// restarted, a node is killed outright and started again as its service would, and Redis is
// restarted empty. Each player plays on or is told within 2 s of its last snapshot; no room is
// left behind; no account is lost; every room code is new; and after each fault a room played
// across two nodes works again within 5 s. PostgreSQL goes first, while every room is full, and
// Redis last, since its outage cuts every relayed member.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "server/cluster/redis.hpp"
#include "tests/server/child_process.hpp"
#include "tests/server/cluster_fixture.hpp"
#include "tests/server/game_fixture.hpp"

namespace tarvex::testing {
namespace {

namespace redis = server::cluster::redis;
using Wall = std::chrono::system_clock;

constexpr int kRooms = 10;
constexpr auto kTold = std::chrono::seconds(2);
constexpr auto kRecovered = std::chrono::seconds(5);
// A member playing throughout gets a snapshot every 33 ms; a gap this long is a stall.
constexpr double kStallMs = 1000;
// Each outage lasts this long; a node is started again after it as its service does
// (RestartSec in packaging/server/tarvex-server.service).
constexpr auto kOutage = std::chrono::seconds(3);
constexpr auto kRestartAfter = std::chrono::seconds(2);

double seconds_of(std::chrono::nanoseconds d) {
  return std::chrono::duration<double>(d).count();
}

double wall_now() {
  return std::chrono::duration<double>(Wall::now().time_since_epoch()).count();
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The first message of type M, skipping snapshots and the like; nothing on an error, a close
// or a silence of `limit`.
template <class M>
std::optional<M> answer_of(const Client& client, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    const auto r = client->next(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!r) return std::nullopt;
    if (!r->message) continue;
    if (const auto* m = std::get_if<M>(&*r->message)) return *m;
    if (std::holds_alternative<sm::Error>(*r->message)) return std::nullopt;
  }
  return std::nullopt;
}

struct Fault {
  std::string name;
  double at = 0;                    // wall seconds, when it began
  double back_at = 0;               // when what failed was running again
  std::optional<double> recovered;  // seconds from back_at to a working cross-node room
};

class ClusterFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster.started()) << cluster.failure();
    thread = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    if (load > 0) stop(load, SIGKILL, std::chrono::seconds(1));
    work.reset();
    io.stop();
    if (thread.joinable()) thread.join();
  }

  // Two accounts of their own for each probe, made now: a probe after PostgreSQL's outage
  // then signs in players no node has let in before, whose hello needs the database.
  void make_probe_accounts(int probes) {
    for (int p = 0; p < probes; ++p) {
      std::pair<std::string, std::string> pair;
      for (auto* token : {&pair.first, &pair.second}) {
        const auto made =
            cluster.session(fmt::format("Probe{}{}", p, token == &pair.first ? 'a' : 'b'));
        ASSERT_TRUE(made);
        *token = *made;
      }
      probe_tokens.push_back(std::move(pair));
    }
  }

  // A room made by a player through HAProxy and joined through it by a second: HAProxy hands
  // the two connections to successive nodes, so the join crosses between them.
  std::optional<std::string> cross_node_room(const std::pair<std::string, std::string>& tokens) {
    constexpr auto kStep = std::chrono::milliseconds(1500);
    const auto host = GameClient::connect(io, "127.0.0.1", cluster.proxy_port());
    if (!host) return std::nullopt;
    host->hello(tokens.first);
    if (!answer_of<sm::Welcome>(host, kStep)) return std::nullopt;
    host->send(cm::CreateRoom{2});
    const auto made = answer_of<sm::Room>(host, kStep);
    if (!made) return std::nullopt;
    const auto guest = GameClient::connect(io, "127.0.0.1", cluster.proxy_port());
    if (!guest) return std::nullopt;
    guest->hello(tokens.second);
    if (!answer_of<sm::Welcome>(guest, kStep)) return std::nullopt;
    guest->send(cm::JoinRoom{made->room.code});
    const auto joined = answer_of<sm::Room>(guest, kStep);
    guest->close();
    host->close();
    if (!joined || joined->room.code != made->room.code || joined->room.players.size() != 2) {
      return std::nullopt;
    }
    return made->room.code;
  }

  // Seconds from `fault.back_at` until a cross-node room works, trying afresh for 10 s.
  void probe(Fault& fault) {
    const auto& tokens = probe_tokens.at(probes_run++);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (const auto code = cross_node_room(tokens)) {
        fault.recovered = wall_now() - fault.back_at;
        codes.push_back(*code);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // tarvex-load's report, once it has ended.
  nlohmann::json end_load() {
    ::kill(load, SIGTERM);
    int status = -1;
    const bool done = wait_for([&] { return ::waitpid(load, &status, WNOHANG) == load; },
                               std::chrono::seconds(20));
    if (done) load = -1;
    EXPECT_TRUE(done && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "tarvex-load: " << tail_of(load_dir.path() / "load.log");
    const auto text = read_all(load_dir.path() / "report.json");
    return nlohmann::json::parse(text, nullptr, false);
  }

  std::size_t accounts() {
    const auto rows = cluster.database().rows("SELECT count(*) FROM accounts");
    EXPECT_TRUE(rows && rows->size() == 1);
    return rows && rows->size() == 1 ? std::stoul(rows->front()) : 0;
  }

  ClusterOfThree cluster{{"--match-seconds", "600"}, Postgres::Private};
  TempDir load_dir;
  pid_t load = -1;
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      io.get_executor()};
  std::thread thread;
  std::vector<std::pair<std::string, std::string>> probe_tokens;
  std::size_t probes_run = 0;
  std::vector<std::string> codes;  // of every room made
};

TEST_F(ClusterFaults, PlayersAreToldNothingIsLeftAndEachFaultIsRecoveredFrom) {
  ASSERT_NO_FATAL_FAILURE(make_probe_accounts(4));
  std::vector<std::string> ports;
  for (std::size_t i = 0; i < 3; ++i) ports.push_back(std::to_string(cluster.node(i).port()));
  load = spawn(
      {TARVEX_LOAD_EXE, "--ports", fmt::format("{}", fmt::join(ports, ",")), "--tarvex-server",
       server_exe().string(), "--data", (load_dir.path() / "sessions").string(), "--database",
       cluster.database().url(), "--rooms", std::to_string(kRooms), "--team-size", "2", "--seconds",
       "300", "--json", (load_dir.path() / "report.json").string()},
      load_dir.path(), load_dir.path() / "load.log", std::nullopt, Tie::ToParent, SIGKILL);
  ASSERT_GT(load, 0);
  std::string playing;
  ASSERT_TRUE(wait_for(
      [&] {
        const auto log = read_all(load_dir.path() / "load.log");
        const auto at = log.find("playing: ");
        if (at != std::string::npos) playing = log.substr(at, log.find('\n', at) - at);
        return !playing.empty() || ended(load);
      },
      std::chrono::seconds(60)))
      << tail_of(load_dir.path() / "load.log");
  ASSERT_EQ(playing, fmt::format("playing: {0} of {0} members in a match", kRooms * 4))
      << tail_of(load_dir.path() / "load.log");
  const std::size_t accounts_before = accounts();
  Fault before{"before any fault", wall_now(), wall_now(), std::nullopt};
  probe(before);
  ASSERT_TRUE(before.recovered) << "no cross-node room even before the faults";

  // A moment of play first, so that every member has snapshots to lose. PostgreSQL goes
  // first, while every room is full: its outage must leave every match playing.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<Fault> faults;
  // What one fault told its members lands before the next begins.
  const auto after_last = [&] {
    std::this_thread::sleep_for(std::chrono::duration<double>(
        std::max(0.0, faults.back().at + seconds_of(kTold) + 1.0 - wall_now())));
  };
  {
    Fault& f = faults.emplace_back(Fault{"PostgreSQL restarted", wall_now(), 0, std::nullopt});
    cluster.postgres().halt();
    std::this_thread::sleep_for(kOutage);
    ASSERT_TRUE(cluster.postgres().resume());
    f.back_at = wall_now();
    probe(f);
  }
  // Node 1 killed outright, and started again by its service.
  {
    after_last();
    Fault& f = faults.emplace_back(Fault{"node 1 killed", wall_now(), 0, std::nullopt});
    ASSERT_EQ(::kill(cluster.node(1).pid(), SIGKILL), 0);
    std::this_thread::sleep_for(kRestartAfter);
    ASSERT_TRUE(cluster.start_node(1));
    f.back_at = wall_now();
    probe(f);
  }
  // Redis stopped, and back empty.
  {
    after_last();
    Fault& f = faults.emplace_back(Fault{"Redis restarted", wall_now(), 0, std::nullopt});
    cluster.redis().stop();
    std::this_thread::sleep_for(kOutage);
    ASSERT_TRUE(cluster.redis().start_again());
    f.back_at = wall_now();
    probe(f);
  }
  // A last moment of play, so that a member left hanging by the last fault shows it.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double play_ended = wall_now();
  const auto report = end_load();
  ASSERT_TRUE(report.is_object()) << tail_of(load_dir.path() / "load.log");

  // No node crashed.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(cluster.node(i).wait(std::chrono::milliseconds(0))) << "node " << i << " ended";
  }
  // With every player gone, no node keeps a room, nor the directory one.
  auto directory =
      redis::Connection::open(*redis::parse_url(cluster.redis_url()), std::chrono::seconds(5));
  ASSERT_TRUE(directory) << directory.error();
  const auto left = [&] {
    std::vector<std::string> what;
    for (std::size_t i = 0; i < 3; ++i) {
      for (const char* gauge : {"tarvex_rooms", "tarvex_players"}) {
        if (const double n = cluster.metric(i, gauge); n != 0) {
          what.push_back(fmt::format("node {} {} {}", i, gauge, n));
        }
      }
    }
    const auto rooms = directory->run({"KEYS", "tarvex:room:*"});
    if (!rooms) return std::vector<std::string>{rooms.error()};
    for (const auto& key : rooms->items) what.push_back(key.text);
    return what;
  };
  std::vector<std::string> remains;
  EXPECT_TRUE(wait_for([&] { return (remains = left()).empty(); }, std::chrono::seconds(12)))
      << fmt::format("{}", fmt::join(remains, ", "));
  const std::size_t accounts_after = accounts();
  EXPECT_EQ(accounts_after, accounts_before);

  // Every member played throughout, or was told within 2 s of its last snapshot.
  struct Tally {
    int playing = 0;  // when it began
    std::vector<double> after_fault, after_last_snapshot;
    std::set<std::string> texts;
  };
  std::map<std::string, Tally> by_fault;
  int throughout = 0, decided = 0;
  std::size_t lost = 0, lost_throughout = 0;
  ASSERT_EQ(report["members"].size(), static_cast<std::size_t>(kRooms * 4));
  for (int room = 0; room < kRooms; ++room) {
    codes.push_back(report["members"][static_cast<std::size_t>(room) * 4].value("code", ""));
  }
  for (const auto& m : report["members"]) {
    const std::string name = m.value("name", "");
    const auto& snapshots = m["snapshots"];
    lost += snapshots.value("lost", std::size_t{0});
    ASSERT_TRUE(snapshots["last_at"].is_number()) << name << " never played";
    const double last = snapshots["last_at"].get<double>();
    // Playing when a fault began: a snapshot within the three intervals before it, or after.
    for (const auto& f : faults) {
      if (last >= f.at - 0.1) ++by_fault[f.name].playing;
    }
    // Until it lost its room, if it did: a stall would be a room held up by a fault elsewhere.
    EXPECT_LT(m["snapshot_interval"].value("max_ms", 0.0), kStallMs) << name << " stalled";
    if (m["told"].empty()) {
      // A host whose other team all lost the room wins its match, which then ends.
      if (snapshots["decided_at"].is_number()) {
        ++decided;
      } else {
        ++throughout;
        lost_throughout += snapshots.value("lost", std::size_t{0});
        EXPECT_GT(last, play_ended - 1.0) << name << " stopped playing untold";
      }
      continue;
    }
    const double told = m["told"][0].value("at", 0.0);
    const std::string text = m["told"][0].value("text", "");
    EXPECT_LE(told - last, seconds_of(kTold)) << name << " was told " << text << " late";
    const auto fault = std::ranges::find_if(faults.rbegin(), faults.rend(),
                                            [&](const Fault& f) { return f.at <= told; });
    ASSERT_NE(fault, faults.rend()) << name << " was told " << text << " before any fault";
    auto& tally = by_fault[fault->name];
    tally.after_fault.push_back(told - fault->at);
    tally.after_last_snapshot.push_back(told - last);
    tally.texts.insert(text);
  }
  // The database's outage leaves every match playing.
  EXPECT_TRUE(by_fault["PostgreSQL restarted"].after_fault.empty())
      << fmt::format("{}", fmt::join(by_fault["PostgreSQL restarted"].texts, "; "));
  EXPECT_EQ(std::set(codes.begin(), codes.end()).size(), codes.size())
      << fmt::format("{}", fmt::join(codes, " "));

  fmt::print(
      "[ figures  ] {} members: {} played throughout ({} snapshots lost among them), "
      "{} won as the other team left; {} snapshots lost in all; accounts {} before, {} "
      "after\n",
      report["members"].size(), throughout, lost_throughout, decided, lost, accounts_before,
      accounts_after);
  if (HasFailure()) {
    // What each member saw, in seconds from the first fault, for the failure's reader.
    const double t0 = faults.front().at;
    const auto since = [&](const nlohmann::json& at) {
      return at.is_number() ? fmt::format("{:.3f}", at.get<double>() - t0) : std::string("-");
    };
    for (const auto& f : faults) {
      fmt::print("{}: {:.3f} to {:.3f}\n", f.name, f.at - t0, f.back_at - t0);
    }
    for (const auto& m : report["members"]) {
      const auto& told = m["told"];
      fmt::print("{} {} snapshots {} to {} decided {} told {} {}\n", m.value("name", ""),
                 m.value("code", ""), since(m["snapshots"]["first_at"]),
                 since(m["snapshots"]["last_at"]), since(m["snapshots"]["decided_at"]),
                 told.empty() ? "-" : since(told[0]["at"]),
                 told.empty() ? "" : told[0].value("text", ""));
    }
  }
  fmt::print("[ figures  ] a cross-node room before the faults: {:.2f} s\n", *before.recovered);
  for (const auto& f : faults) {
    const auto& tally = by_fault[f.name];
    const auto worst = [](const std::vector<double>& v) {
      return v.empty() ? 0.0 : *std::ranges::max_element(v);
    };
    fmt::print(
        "[ figures  ] {}: of {} playing, {} told ({}), at most {:.3f} s after the fault and {:.3f} "
        "s "
        "after their last snapshot; a cross-node room {} after it was back\n",
        f.name, tally.playing, tally.after_fault.size(), fmt::join(tally.texts, "; "),
        worst(tally.after_fault), worst(tally.after_last_snapshot),
        f.recovered ? fmt::format("{:.2f} s", *f.recovered) : std::string("never"));
    ASSERT_TRUE(f.recovered) << "no cross-node room after: " << f.name;
    EXPECT_LE(*f.recovered, seconds_of(kRecovered)) << f.name;
  }
}

}  // namespace
}  // namespace tarvex::testing
