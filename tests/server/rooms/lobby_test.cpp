// The room rules alone: the lobby driven by calls as the game server's strand makes them, its
// answers decoded from what a recording sink was given, and its clock moved by hand.
#include "server/rooms/lobby.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/content/builtin.hpp"
#include "core/content/map_records.hpp"
#include "tests/server/rooms/message_summary.hpp"

namespace tarvex::server::rooms {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using traffic::summary;

// Keeps, per connection, what it was sent since the last look.
class RecordingSink final : public Sink {
 public:
  void send(ConnId to, Frame frame, bool droppable) override {
    const auto message = net::decode_server_message(*frame);
    if (!message) return record(to, "undecodable: " + message.error());
    // Codes are random: the test learns them from the room messages.
    if (const auto* room = std::get_if<sm::Room>(&*message)) last_code = room->room.code;
    auto line = summary(*message);
    // Only snapshots may be skipped by a slow member; anything else must arrive.
    const bool snapshot = std::holds_alternative<sm::Snapshot>(*message);
    if (droppable != snapshot) line += droppable ? " (droppable)" : " (not droppable)";
    // A run of equal snapshots is one line: how many steps make a snapshot is not the rule here.
    auto& lines = received_[to];
    if (snapshot && !lines.empty() && lines.back() == line) return;
    lines.push_back(line);
  }
  void refuse(ConnId to, std::string_view message) override {
    record(to, "refused: " + std::string(message));
  }

  std::map<ConnId, std::vector<std::string>> take() { return std::exchange(received_, {}); }

  std::string last_code;

 private:
  void record(ConnId to, std::string line) { received_[to].push_back(std::move(line)); }
  std::map<ConnId, std::vector<std::string>> received_;
};

// What happens next: a connection's good hello, a message, its end, or the clock moving.
struct Hello {
  ConnId conn;
  std::string name;  // the account is named after the player
};
struct Send {
  ConnId conn;
  ClientMessage message;
};
struct Gone {
  ConnId conn;
};
struct Steps {
  int count;
  double seconds_each;
};
// Joins the last room any connection was told about, its code written as `spelling` asks.
enum class Spelling { AsSent, Lower, Mixed };
struct JoinLast {
  ConnId conn;
  Spelling spelling;
};
using Action = std::variant<Hello, Send, Gone, Steps, JoinLast>;

struct Step {
  Action action;
  // Every connection's messages for this action; a connection not named must receive nothing.
  std::map<ConnId, std::vector<std::string>> expect;
};

struct Case {
  std::string name;
  std::vector<Step> steps;
  std::size_t rooms_after;
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

Send create(ConnId conn, std::uint64_t team_size) {
  return {conn, cm::CreateRoom{team_size}};
}
Send join(ConnId conn, std::string code) {
  return {conn, cm::JoinRoom{std::move(code)}};
}
Send leave(ConnId conn) {
  return {conn, cm::LeaveRoom{}};
}
Send start(ConnId conn) {
  return {conn, cm::StartMatch{}};
}

constexpr double kStep = 1.0 / 60.0;
constexpr float kMatchSeconds = 1.0f;
// Well past the match clock: the match is decided by time, as a draw.
constexpr Steps kPlayOut{75, kStep};
// Short of the results' linger counted from the decision, and then past it.
constexpr Steps kLingerShort{1, 1.0};
constexpr Steps kLingerPast{1, 2.5};
static_assert(kLingerShort.seconds_each + kLingerPast.seconds_each >=
              std::chrono::duration<double>(kResultsLinger).count());

// Two players in a 2 v 2 room hosted by ann (conn 1), bob (conn 2) on Blue.
std::vector<Step> ann_and_bob() {
  return {
      {Hello{1, "ann"}, {{1, {"welcome ann"}}}},
      {create(1, 2), {{1, {"room 2v2 host: ann/Red*"}}}},
      {Hello{2, "bob"}, {{2, {"welcome bob"}}}},
      {JoinLast{2, Spelling::AsSent},
       {{1, {"room 2v2 host: ann/Red* bob/Blue"}}, {2, {"room 2v2: ann/Red* bob/Blue"}}}},
  };
}
std::vector<Step> ann_and_bob_playing() {
  auto steps = ann_and_bob();
  steps.push_back(
      {start(1),
       {{1, {"room 2v2 host playing: ann/Red* bob/Blue", "match_started you=1 map=hangar"}},
        {2, {"room 2v2 playing: ann/Red* bob/Blue", "match_started you=2 map=hangar"}}}});
  return steps;
}
std::vector<Step> then(std::vector<Step> first, const std::vector<Step>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}
// Then cat (conn 3) and dan (conn 4) fill the room, typing its code as given.
std::vector<Step> four_in_2v2(Spelling cat, Spelling dan) {
  return then(ann_and_bob(), {
                                 {Hello{3, "cat"}, {{3, {"welcome cat"}}}},
                                 {JoinLast{3, cat},
                                  {{1, {"room 2v2 host: ann/Red* bob/Blue cat/Red"}},
                                   {2, {"room 2v2: ann/Red* bob/Blue cat/Red"}},
                                   {3, {"room 2v2: ann/Red* bob/Blue cat/Red"}}}},
                                 {Hello{4, "dan"}, {{4, {"welcome dan"}}}},
                                 {JoinLast{4, dan},
                                  {{1, {"room 2v2 host: ann/Red* bob/Blue cat/Red dan/Blue"}},
                                   {2, {"room 2v2: ann/Red* bob/Blue cat/Red dan/Blue"}},
                                   {3, {"room 2v2: ann/Red* bob/Blue cat/Red dan/Blue"}},
                                   {4, {"room 2v2: ann/Red* bob/Blue cat/Red dan/Blue"}}}},
                             });
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"CreateAndJoinByCodeInAnyCase",
       then(four_in_2v2(Spelling::Lower, Spelling::Mixed),
            {
                {join(4, "ZZZZZZ"), {{4, {"error: no room with that code"}}}},
                {create(4, 1), {{4, {"error: a room needs a team size of 2 to 4"}}}},
                {create(4, 5), {{4, {"error: a room needs a team size of 2 to 4"}}}},
            }),
       1},
      {"FullRoom",
       then(four_in_2v2(Spelling::AsSent, Spelling::AsSent),
            {
                {Hello{5, "eve"}, {{5, {"welcome eve"}}}},
                {JoinLast{5, Spelling::AsSent}, {{5, {"error: the room is full"}}}},
            }),
       1},
      {"JoinDuringMatch",
       then(ann_and_bob_playing(),
            {
                {Hello{3, "cat"}, {{3, {"welcome cat"}}}},
                {JoinLast{3, Spelling::AsSent}, {{3, {"error: the match has already started"}}}},
            }),
       1},
      {"LeaveAndTheLastOneClosesTheRoom",
       then(ann_and_bob(),
            {
                {leave(2), {{1, {"room 2v2 host: ann/Red*"}}, {2, {"left_room"}}}},
                {leave(2), {{2, {"left_room"}}}},
                {leave(1), {{1, {"left_room"}}}},
                {JoinLast{2, Spelling::AsSent}, {{2, {"error: no room with that code"}}}},
            }),
       0},
      {"HostHandsOverToTheNextWhoJoined",
       then(
           ann_and_bob(),
           {
               {leave(1), {{1, {"left_room"}}, {2, {"room 2v2 host: bob/Blue*"}}}},
               {JoinLast{1, Spelling::AsSent},
                {{1, {"room 2v2: bob/Blue* ann/Red"}}, {2, {"room 2v2 host: bob/Blue* ann/Red"}}}},
               {start(1), {{1, {"error: only the host can start the match"}}}},
               {start(2),
                {{1, {"room 2v2 playing: bob/Blue* ann/Red", "match_started you=2 map=hangar"}},
                 {2,
                  {"room 2v2 host playing: bob/Blue* ann/Red", "match_started you=1 map=hangar"}}}},
           }),
       1},
      {"HostDisconnects", then(ann_and_bob(), {{Gone{1}, {{2, {"room 2v2 host: bob/Blue*"}}}}}), 1},
      {"SecondConnectionTakesOver",
       then(ann_and_bob(),
            {
                // The older connection is refused and leaves the room without a left_room.
                {Hello{3, "ann"},
                 {{1, {"refused: signed in elsewhere"}},
                  {2, {"room 2v2 host: bob/Blue*"}},
                  {3, {"welcome ann"}}}},
                {create(1, 2), {}},
                // The refused connection's end must not forget the account's new connection.
                {Gone{1}, {}},
                {Hello{4, "ann"}, {{3, {"refused: signed in elsewhere"}}, {4, {"welcome ann"}}}},
                {JoinLast{4, Spelling::AsSent},
                 {{2, {"room 2v2 host: bob/Blue* ann/Red"}}, {4, {"room 2v2: bob/Blue* ann/Red"}}}},
            }),
       1},
      {"StartRules",
       then(
           {
               {leave(3), {}},  // before hello: not a player yet
               {Hello{3, "cat"}, {{3, {"welcome cat"}}}},
               {start(3), {{3, {"error: you are not in a room"}}}},
               {Send{3, cm::Hello{net::kProtocolVersion, "token"}},
                {{3, {"error: you have already said hello"}}}},
               {create(3, 3), {{3, {"room 3v3 host: cat/Red*"}}}},
               {start(3), {{3, {"error: each team needs a player to start"}}}},
           },
           then(ann_and_bob_playing(),
                {
                    // A second click on Start before the first was answered changes nothing.
                    {start(1), {}},
                    {start(2), {{2, {"error: only the host can start the match"}}}},
                })),
       2},
      {"MatchEndsAndTheRoomReturns",
       then(
           ann_and_bob_playing(),
           {
               {kPlayOut, {{1, {"snapshot", "snapshot draw"}}, {2, {"snapshot", "snapshot draw"}}}},
               {kLingerShort, {{1, {"snapshot draw"}}, {2, {"snapshot draw"}}}},
               {kLingerPast,
                {{1, {"room 2v2 host: ann/Red* bob/Blue"}}, {2, {"room 2v2: ann/Red* bob/Blue"}}}},
               {Steps{4, kStep}, {}},
               {start(1),
                {{1,
                  {"room 2v2 host playing: ann/Red* bob/Blue", "match_started you=1 map=hangar"}},
                 {2, {"room 2v2 playing: ann/Red* bob/Blue", "match_started you=2 map=hangar"}}}},
           }),
       1},
      {"LeavingMidMatchLosesForAnEmptyTeam",
       then(ann_and_bob_playing(),
            {
                {Steps{2, kStep}, {{1, {"snapshot"}}, {2, {"snapshot"}}}},
                {leave(2), {{1, {"room 2v2 host playing: ann/Red*"}}, {2, {"left_room"}}}},
                {Steps{2, kStep}, {{1, {"snapshot won Red"}}}},
                {Steps{1, 3.0}, {{1, {"room 2v2 host: ann/Red*"}}}},
            }),
       1},
  };
  return all;
}

class LobbyTest : public testing::TestWithParam<Case> {};

TEST_P(LobbyTest, EachConnectionReceivesWhatTheRulesSay) {
  auto map = builtin::map("hangar");
  auto arsenal = builtin::weapons();
  auto movement = builtin::movement();
  ASSERT_TRUE(map && arsenal && movement);
  RecordingSink sink;
  base::Metrics metrics;
  declare_game_metrics(metrics);
  Lobby lobby(MatchSetup{std::move(*map), "hangar", std::move(*arsenal), *movement, kMatchSeconds},
              sink, metrics);
  auto now = Lobby::Clock::time_point{} + std::chrono::hours(1);
  const auto& steps = GetParam().steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::visit(
        [&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, Hello>) {
            lobby.welcome(a.conn, "account-" + a.name, a.name);
          } else if constexpr (std::is_same_v<A, Send>) {
            lobby.receive(a.conn, a.message);
          } else if constexpr (std::is_same_v<A, Gone>) {
            lobby.disconnected(a.conn);
          } else if constexpr (std::is_same_v<A, Steps>) {
            for (int n = 0; n < a.count; ++n) {
              now += std::chrono::duration_cast<Lobby::Clock::duration>(
                  std::chrono::duration<double>(a.seconds_each));
              lobby.step(now);
            }
          } else {
            std::string code = sink.last_code;
            for (std::size_t c = 0; c < code.size(); ++c) {
              const bool lower =
                  a.spelling == Spelling::Lower || (a.spelling == Spelling::Mixed && c % 2 == 0);
              if (lower) code[c] = static_cast<char>(std::tolower(code[c]));
            }
            lobby.receive(a.conn, cm::JoinRoom{code});
          }
        },
        steps[i].action);
    EXPECT_EQ(sink.take(), steps[i].expect) << "step " << i;
  }
  EXPECT_EQ(lobby.room_count(), GetParam().rooms_after);
}

// The intervals a host watches: from one round of snapshots to the next while a match runs, a
// stalled step counted as the long wait it was, the idle time before the match not at all.
TEST(LobbySnapshotIntervals, AreTimedOnlyWhileAMatchRuns) {
  auto map = builtin::map("hangar");
  auto arsenal = builtin::weapons();
  auto movement = builtin::movement();
  ASSERT_TRUE(map && arsenal && movement);
  RecordingSink sink;
  base::Metrics metrics;
  declare_game_metrics(metrics);
  Lobby lobby(MatchSetup{std::move(*map), "hangar", std::move(*arsenal), *movement, kMatchSeconds},
              sink, metrics);
  auto now = Lobby::Clock::time_point{} + std::chrono::hours(1);
  const auto steps = [&](int count, double seconds) {
    for (int n = 0; n < count; ++n) {
      now += std::chrono::duration_cast<Lobby::Clock::duration>(
          std::chrono::duration<double>(seconds));
      lobby.step(now);
    }
  };
  steps(20, 0.5);  // no match yet
  lobby.welcome(1, "account-ann", "ann");
  lobby.receive(1, cm::CreateRoom{2});
  lobby.welcome(2, "account-bob", "bob");
  lobby.receive(2, cm::JoinRoom{sink.last_code});
  lobby.receive(1, cm::StartMatch{});
  steps(10, kStep);  // five rounds of snapshots, four intervals of 1/30 s
  steps(2, 0.06);    // one round 0.12 s after the last
  steps(10, kStep);

  const auto text = metrics.render();
  const auto bucket = [&](std::string_view le) {
    const auto key = fmt::format("tarvex_snapshot_interval_seconds_bucket{{le=\"{}\"}} ", le);
    const auto at = text.find(key);
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + key.size()));
  };
  EXPECT_EQ(bucket("0.03"), 0);
  EXPECT_EQ(bucket("0.035"), 9);
  EXPECT_EQ(bucket("0.1"), 9);
  EXPECT_EQ(bucket("0.25"), 10);
  EXPECT_EQ(bucket("+Inf"), 10);
}

INSTANTIATE_TEST_SUITE_P(Rooms, LobbyTest, testing::ValuesIn(cases()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace tarvex::server::rooms
