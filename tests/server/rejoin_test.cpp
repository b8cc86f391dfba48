// Drops and rejoins against the real server: connections cut by the real tarvex-latency, a
// rejoin while the old connection still looks open, a stall that ends by itself, a leave that
// is final; and quick play, alone against bots and into a running match.
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/app/options.hpp"
#include "server/rooms/lobby.hpp"
#include "tests/server/child_process.hpp"
#include "tests/server/game_fixture.hpp"

namespace tarvex::testing {
namespace {

using net::Version;
using ::testing::HasSubstr;

constexpr int kHoldSeconds = 4;

// tarvex-latency between the test's clients and the server, without delay: only its cuts.
class Cutter {
 public:
  Cutter(const std::filesystem::path& dir, std::uint16_t to) : log_(dir / "latency.log") {
    port_ = free_loopback_port().value_or(0);
    pid_ = spawn({TARVEX_LATENCY_EXE, "--listen", fmt::format("127.0.0.1:{}", port_), "--to",
                  fmt::format("127.0.0.1:{}", to), "--delay", "0"},
                 dir, log_, std::nullopt, Tie::ToParent, SIGKILL);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && output().find("listening on") == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Cutter() {
    if (pid_ > 0) stop(pid_, SIGTERM, std::chrono::seconds(2));
  }
  bool listening() const { return output().find("listening on") != std::string::npos; }
  std::uint16_t port() const { return port_; }
  // Resets every connection through it, both ways, as a lost network would.
  void cut() const {
    const auto before = cuts();
    ::kill(pid_, SIGUSR1);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (cuts() == before && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  std::string output() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::size_t cuts() const {
    const std::string text = output();
    std::size_t n = 0;
    for (auto at = text.find("cut "); at != std::string::npos; at = text.find("cut ", at + 1)) ++n;
    return n;
  }
  std::filesystem::path log_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// Sends an input a step from each client it is given, as a playing version-5 client does.
class Pump {
 public:
  ~Pump() { stop(); }
  void add(const Client& client) {
    std::lock_guard lock(mutex_);
    clients_.push_back(client);
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token s) { run(s); });
  }
  void remove(const Client& client) {
    std::lock_guard lock(mutex_);
    std::erase(clients_, client);
  }
  void stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run(const std::stop_token& stopping) {
    while (!stopping.stop_requested()) {
      {
        std::lock_guard lock(mutex_);
        for (const auto& c : clients_) c->send(cm::Input{});
      }
      std::this_thread::sleep_for(std::chrono::microseconds(16'667));
    }
  }
  std::mutex mutex_;
  std::vector<Client> clients_;
  std::jthread thread_;
};

class Rejoin : public Game {
 protected:
  Rejoin() {
    options = {"--bots", "--rejoin-seconds", std::to_string(kHoldSeconds)};
    seconds = "120";
  }

  Client connect_via(std::uint16_t port) {
    auto client = GameClient::connect(io, "127.0.0.1", port, {}, {.version = Version::V5});
    clients.push_back(client);
    return client;
  }
  // Past hello for `name` on `client`, rejoining or not: the welcome.
  static std::optional<sm::Welcome> greet(const Client& client, const std::string& token,
                                          bool rejoin = false) {
    client->send(cm::Hello{5, token, rejoin ? std::optional(true) : std::nullopt});
    return client->next_of<sm::Welcome>();
  }
  // Ann hosts a 2 v 2 with bots and starts it with `other` on Blue; both keep sending input.
  void start_with(const Client& ann, const Client& other) {
    ann->send(cm::CreateRoom{2});
    const std::string code = room_of(ann).code;
    other->send(cm::JoinRoom{code});
    (void)room_of(other);
    ann->send(cm::StartMatch{});
    ASSERT_TRUE(ann->next_of<sm::MatchStarted>());
    pump.add(ann);
    pump.add(other);
  }
  // Player `id` in the first snapshot `by` receives after `since`.
  static std::optional<PlayerState> seen(const Client& by, PlayerId id,
                                         Clock::time_point since = {}) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (const auto r = by->next(std::chrono::seconds(2))) {
      if (Clock::now() > deadline) break;
      const auto* snap = r->message ? std::get_if<sm::Snapshot>(&*r->message) : nullptr;
      if (!snap || r->at < since) continue;
      for (const auto& p : snap->snapshot.players) {
        if (p.id == id) return p;
      }
    }
    return std::nullopt;
  }
  bool log_says(std::string_view what) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (server->log().find(what) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  Pump pump;
};

TEST_F(Rejoin, ACutConnectionComesBackToItsSeatWithinTheHoldAndLosesItAfter) {
  Cutter cutter(dir.path(), server->port());
  ASSERT_TRUE(cutter.listening());
  auto ann = player("Ann", Version::V5);
  auto ben = connect_via(cutter.port());
  const auto welcome = greet(ben, tokens["Ben"]);
  ASSERT_TRUE(welcome);
  EXPECT_TRUE(welcome->quick_play);
  EXPECT_EQ(welcome->rejoin_seconds, static_cast<std::uint32_t>(kHoldSeconds));
  ASSERT_NO_FATAL_FAILURE(start_with(ann, ben));
  const auto started = ben->next_of<sm::MatchStarted>();
  ASSERT_TRUE(started);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto before = seen(ann, started->you);
  ASSERT_TRUE(before);

  pump.remove(ben);
  cutter.cut();
  ASSERT_TRUE(log_says(R"("event":"seat_held")"));
  auto back = connect_via(cutter.port());
  ASSERT_TRUE(greet(back, tokens["Ben"], true));
  const auto again = back->next_of<sm::MatchStarted>();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->you, started->you);
  pump.add(back);
  const auto after = seen(back, again->you);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->name, "Ben");
  EXPECT_EQ(after->team, before->team);
  // The bot that stood in may have scored meanwhile; nothing was taken away.
  EXPECT_GE(after->slot, before->slot);
  EXPECT_GE(after->kills, before->kills);

  // Cut again and come back too late: the bot keeps the seat.
  pump.remove(back);
  cutter.cut();
  ASSERT_TRUE(log_says(R"("event":"seat_released")"));
  auto late = connect_via(cutter.port());
  ASSERT_TRUE(greet(late, tokens["Ben"], true));
  EXPECT_EQ(error_of(late), server::rooms::kNoSeatToRejoin);
  const auto bot = seen(ann, started->you, Clock::now());
  ASSERT_TRUE(bot);  // the same player, played on by a bot
  EXPECT_EQ(bot->name.rfind("Bot ", 0), 0u);
}

TEST_F(Rejoin, ARejoinDisplacesTheOldConnectionALeaveIsFinalAStallEndsByItself) {
  auto ann = player("Ann", Version::V5);
  auto ben = player("Ben", Version::V5);
  ASSERT_NO_FATAL_FAILURE(start_with(ann, ben));
  const auto started = ben->next_of<sm::MatchStarted>();
  ASSERT_TRUE(started);

  // A stall of 1.5 s: the seat goes quiet and comes back with the next input, no reconnect.
  pump.remove(ben);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  pump.add(ben);
  EXPECT_TRUE(log_says(R"("event":"seat_back","room")"));
  EXPECT_FALSE(ben->closed());

  // The server still takes the old connection for open: the rejoin takes the seat over.
  auto again = connect(load::ReceiveBuffer::System, Version::V5);
  ASSERT_TRUE(greet(again, tokens["Ben"], true));
  const auto moved = again->next_of<sm::MatchStarted>();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->you, started->you);
  EXPECT_EQ(error_of(ben), "signed in elsewhere");
  pump.remove(ben);
  pump.add(again);

  // Leaving on purpose gives the seat up at once.
  again->send(cm::LeaveRoom{});
  ASSERT_TRUE(again->next_of<sm::LeftRoom>());
  pump.remove(again);
  again->close();
  auto last = connect(load::ReceiveBuffer::System, Version::V5);
  ASSERT_TRUE(greet(last, tokens["Ben"], true));
  EXPECT_EQ(error_of(last), server::rooms::kNoSeatToRejoin);
}

class QuickPlay : public Rejoin {
 protected:
  QuickPlay() {
    options.insert(options.end(), {"--quick-play-wait", "0", "--quick-play-size", "2"});
  }
};

TEST_F(QuickPlay, ALonePlayerPlaysBotsAndTheNextTakesABotsSeatInOneRoom) {
  auto ann = player("Ann", Version::V5);
  ann->send(cm::QuickPlay{});
  const auto room = room_of(ann);
  EXPECT_TRUE(room.open_to_all);
  const auto ann_started = ann->next_of<sm::MatchStarted>();
  ASSERT_TRUE(ann_started);
  pump.add(ann);

  auto ben = player("Ben", Version::V5);
  ben->send(cm::QuickPlay{});
  const auto joined = room_of(ben);
  EXPECT_EQ(joined.code, room.code);
  EXPECT_TRUE(joined.playing);
  const auto ben_started = ben->next_of<sm::MatchStarted>();
  ASSERT_TRUE(ben_started);
  // A bot's player, not a new one: ids of the match's first seats run 1 to 4.
  EXPECT_LE(ben_started->you, 4u);
  EXPECT_NE(ben_started->you, ann_started->you);
  const auto me = seen(ben, ben_started->you);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->name, "Ben");

  // Version 4 has no quick play: the message is unknown there.
  auto cal = player("Cal");
  cal->send_text(R"({"type":"quick_play"})");
  EXPECT_EQ(error_of(cal), R"(bad message: unknown message type "quick_play")");
}

class QuickPlayWithoutBots : public Game {
 protected:
  QuickPlayWithoutBots() {
    options = {"--quick-play-size", "2", "--quick-play-wait", "0"};
    seconds = "30";
  }
};

TEST_F(QuickPlayWithoutBots, TwoPlayersEndInOnePublicRoomAndItsMatch) {
  auto ann = player("Ann", Version::V5);
  auto ben = player("Ben", Version::V5);
  ann->send(cm::QuickPlay{});
  const auto made = room_of(ann);
  EXPECT_TRUE(made.open_to_all);
  EXPECT_FALSE(made.playing);  // alone, it waits for the other team
  ben->send(cm::QuickPlay{});
  EXPECT_EQ(room_of(ben).code, made.code);
  EXPECT_TRUE(ann->next_of<sm::MatchStarted>());
  EXPECT_TRUE(ben->next_of<sm::MatchStarted>());
}

TEST(RejoinOptions, HoldAndQuickPlayTakeTheirRanges) {
  const auto parse = [](std::vector<std::string_view> args) {
    return server::app::parse_options(args);
  };
  const auto plain = parse({});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->rejoin_seconds, 60u);
  EXPECT_EQ(plain->quick_play_size, 4u);
  EXPECT_EQ(plain->quick_play_wait, 10u);
  const auto set =
      parse({"--rejoin-seconds", "0", "--quick-play-size", "2", "--quick-play-wait", "0"});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->rejoin_seconds, 0u);
  EXPECT_EQ(set->quick_play_size, 2u);
  EXPECT_EQ(set->quick_play_wait, 0u);
  const struct {
    std::vector<std::string_view> args;
    std::string error;
  } wrong[] = {
      {{"--quick-play-size", "5"}, "--quick-play-size wants 2 to 4, not 5"},
      {{"--quick-play-size", "1"}, "--quick-play-size wants 2 to 4, not 1"},
      {{"--rejoin-seconds", "-1"}, "--rejoin-seconds: not a number of seconds: -1"},
      {{"--quick-play-wait", "3601"}, "--quick-play-wait: not a number of seconds: 3601"},
  };
  for (const auto& w : wrong) EXPECT_EQ(parse(w.args).error(), w.error);
}

}  // namespace
}  // namespace tarvex::testing
