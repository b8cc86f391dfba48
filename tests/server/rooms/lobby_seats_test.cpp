// Drops, held seats and rejoins, and quick play's choice of room: the lobby driven directly,
// its clock moved by hand.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/content/builtin.hpp"
#include "server/rooms/lobby.hpp"
#include "server/rooms/quick_play.hpp"
#include "tests/server/rooms/message_summary.hpp"

namespace tarvex::server::rooms {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using traffic::summary;
using Lines = std::vector<std::string>;

// What each connection was sent since the last look, one line a message (a run of plain
// snapshots as one), and the latest snapshot each saw.
class Sink final : public rooms::Sink {
 public:
  void send(ConnId to, Frame frame, bool) override {
    const auto message = net::decode_server_message(*frame, net::Version::V5);
    ASSERT_TRUE(message) << *frame;
    if (const auto* room = std::get_if<sm::Room>(&*message)) code = room->room.code;
    if (const auto* snap = std::get_if<sm::Snapshot>(&*message)) last[to] = snap->snapshot;
    auto& lines = received[to];
    const auto line = summary(*message);
    if (line.starts_with("snapshot") && !lines.empty() && lines.back() == line) return;
    lines.push_back(line);
  }
  void refuse(ConnId to, std::string_view message) override {
    received[to].push_back("refused: " + std::string(message));
  }
  std::map<ConnId, Lines> take() { return std::exchange(received, {}); }

  std::map<ConnId, Lines> received;
  std::map<ConnId, Snapshot> last;
  std::string code;
};

constexpr auto kHold = std::chrono::seconds(5);

struct Server {
  Sink sink;
  base::Metrics metrics;
  Lobby lobby;
  Lobby::Clock::time_point now = Lobby::Clock::time_point{} + std::chrono::hours(1);

  explicit Server(Bots bots = Bots::Off, std::uint64_t quick_size = 2,
                  std::chrono::seconds quick_wait = std::chrono::seconds(10))
      : lobby(setup(bots, quick_size, quick_wait), sink, (declare_game_metrics(metrics), metrics)) {
    lobby.step(now);
  }

  static MatchSetup setup(Bots bots, std::uint64_t quick_size, std::chrono::seconds quick_wait) {
    MatchSetup s{builtin::map("hangar").value(), "hangar", builtin::weapons().value(),
                 builtin::movement().value(), 600.0f};
    s.bots.bots = bots;
    s.rejoin_hold = kHold;
    s.quick_play_size = quick_size;
    s.quick_play_wait = quick_wait;
    return s;
  }
  void hello(ConnId conn, const std::string& name, Arrival arrival = Arrival::Fresh) {
    lobby.welcome(conn, "account-" + name, name, Greeting::Send, net::Version::V5, arrival);
  }
  // Steps the lobby, the connections in `talking` sending an input a step meanwhile, as a
  // version-5 client does.
  void run(double seconds, InputState input = {}) {
    for (int n = 0; n < static_cast<int>(seconds * 60.0); ++n) {
      for (auto& [conn, seq] : talking) lobby.receive(conn, cm::Input{input, seq++});
      now += std::chrono::microseconds(16'667);
      lobby.step(now);
    }
  }
  std::map<ConnId, std::uint64_t> talking;  // → the next input's number
  // ann (1, Red, host) and bob (2, Blue) playing a 2 v 2.
  void ann_and_bob_playing() {
    hello(1, "ann");
    lobby.receive(1, cm::CreateRoom{2});
    hello(2, "bob");
    lobby.receive(2, cm::JoinRoom{sink.code});
    lobby.receive(1, cm::StartMatch{});
    talking = {{1, 0}, {2, 0}};
    sink.take();
  }
  std::optional<PlayerState> player(ConnId seen_by, PlayerId id) const {
    for (const auto& p : sink.last.at(seen_by).players) {
      if (p.id == id) return p;
    }
    return std::nullopt;
  }
};

Lines no_seat() {
  return {"welcome bob", "error: " + std::string(kNoSeatToRejoin)};
}

TEST(LobbySeats, ADroppedSeatWaitsForItsAccountsRejoin) {
  Server s;
  s.ann_and_bob_playing();
  s.lobby.disconnected(2);
  s.talking.erase(2);
  // Bob's seat is still his: his team has not lost.
  EXPECT_EQ(s.sink.take()[1], (Lines{"room 2v2 host playing: ann/Red* bob/Blue"}));
  s.run(kHold.count() - 1.0);
  EXPECT_EQ(s.sink.take()[1], (Lines{"snapshot"}));
  s.hello(3, "bob", Arrival::Rejoin);
  s.talking[3] = 0;
  EXPECT_EQ(s.sink.take(),
            (std::map<ConnId, Lines>{{1, {"room 2v2 host playing: ann/Red* bob/Blue"}},
                                     {3,
                                      {"welcome bob", "room 2v2 playing: ann/Red* bob/Blue",
                                       "match_started you=2 map=hangar"}}}));
  s.run(kHold.count() + 1.0);
  EXPECT_EQ(s.sink.take()[3], (Lines{"snapshot"}));
  EXPECT_EQ(s.player(3, 2)->team, Team::Blue);
}

TEST(LobbySeats, WhatEndsAHold) {
  struct Case {
    const char* name;
    Bots bots;
    std::function<void(Server&)> after_drop;
    Lines ann_sees;  // after the drop's own room message
  };
  const std::vector<Case> cases = {
      // Without bots the team emptied by the hold loses once it runs out.
      {"TimeWithoutBots",
       Bots::Off,
       [](Server& s) { s.run(kHold.count() + 0.5); },
       {"snapshot", "room 2v2 host playing: ann/Red*", "snapshot won Red"}},
      // With bots the bot that stood in keeps the seat.
      {"TimeWithBots",
       Bots::On,
       [](Server& s) { s.run(kHold.count() + 0.5); },
       {"snapshot", "room 2v2 host playing: ann/Red* Bot Ada/Red Bot Bruno/Blue Bot Cleo/Blue",
        "snapshot"}},
      // A plain sign-in means the player moved on.
      {"PlainHello",
       Bots::Off,
       [](Server& s) {
         s.hello(3, "bob");
         s.run(0.1);
       },
       {"room 2v2 host playing: ann/Red*", "snapshot won Red"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server s(c.bots);
    s.ann_and_bob_playing();
    s.lobby.disconnected(2);
    s.talking.erase(2);
    s.sink.take();
    c.after_drop(s);
    auto seen = s.sink.take();
    EXPECT_EQ(seen[1], c.ann_sees);
    s.hello(4, "bob", Arrival::Rejoin);
    EXPECT_EQ(s.sink.take()[4], no_seat());
  }
}

TEST(LobbySeats, ALeaveIsFinal) {
  Server s;
  s.ann_and_bob_playing();
  s.lobby.receive(2, cm::LeaveRoom{});
  s.lobby.disconnected(2);
  s.hello(3, "bob", Arrival::Rejoin);
  EXPECT_EQ(s.sink.take()[3], no_seat());
}

TEST(LobbySeats, ARejoinDisplacesTheOldConnectionStillOpenKeepingTheSeat) {
  Server s(Bots::On);
  s.ann_and_bob_playing();
  s.run(0.5);
  s.sink.take();
  s.hello(3, "bob", Arrival::Rejoin);
  s.talking.erase(2);
  s.talking[3] = 0;
  const auto seen = s.sink.take();
  EXPECT_EQ(seen.at(2), (Lines{"refused: signed in elsewhere"}));
  EXPECT_EQ(seen.at(3).back(), "match_started you=2 map=hangar");
  s.lobby.disconnected(2);  // the old connection's end changes nothing now
  s.run(0.1);
  EXPECT_EQ(s.sink.take()[3], (Lines{"snapshot"}));
}

TEST(LobbySeats, SilenceNeutralisesTheControlsUntilInputComesAgain) {
  Server s;
  s.ann_and_bob_playing();
  s.run(0.1);
  const auto start = *s.player(1, 1);
  InputState ahead;  // towards the middle of the floor, clear of walls for a while
  ahead.move_axis = start.aim;
  const auto x = [&] { return length(s.player(1, 1)->position - start.position); };
  s.run(0.3, ahead);
  const float moving = x();
  s.talking.erase(1);  // ann falls silent; bob still plays
  s.run(1.2);          // her queue's repeats carry her on until the silence counts as a drop
  const float stopped = x();
  EXPECT_GT(stopped, moving);
  s.run(0.5);
  EXPECT_FLOAT_EQ(x(), stopped);
  const auto sent = s.sink.take();
  EXPECT_EQ(sent.at(1), (Lines{"snapshot"}));  // nothing else: the seat is only held
  s.talking[1] = 1000;                         // a connection's numbers run on
  s.run(0.3, ahead);
  EXPECT_GT(x(), stopped);
}

TEST(QuickPlayChoice, MostHumansWithAFreeSeatInAPublicRoom) {
  const auto pub = Access::Public;
  const auto priv = Access::Private;
  struct Case {
    const char* name;
    std::vector<RoomOffer> rooms;
    std::optional<std::size_t> pick;
  };
  const std::vector<Case> cases = {
      {"NoRooms", {}, std::nullopt},
      {"MostHumansFirst", {{pub, 1, 3}, {pub, 3, 1}, {pub, 2, 2}}, 1},
      {"OldestAmongEquals", {{pub, 2, 1}, {pub, 2, 2}}, 0},
      {"BotsSeatsCountAsFree", {{pub, 1, 0}, {pub, 1, 3}}, 1},
      {"PrivateNeverChosen", {{priv, 7, 1}, {pub, 1, 1}}, 1},
      {"OnlyPrivate", {{priv, 1, 3}}, std::nullopt},
      {"FullNeverChosen", {{pub, 8, 0}, {pub, 4, 0}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_room(c.rooms), c.pick) << c.name;
  }
}

TEST(QuickPlay, FillsOneRoomBeforeMakingAnotherAndStartsItsMatch) {
  Server s;  // quick-play rooms of 2 v 2, without bots
  for (ConnId conn = 1; conn <= 9; ++conn) {
    s.hello(conn, "p" + std::to_string(conn));
    s.lobby.receive(conn, cm::QuickPlay{});
  }
  // The waiting public rooms stay as few as the players need: four seats a room.
  EXPECT_EQ(s.lobby.room_count(), 3u);
  s.hello(10, "host");
  s.lobby.receive(10, cm::CreateRoom{4});
  s.hello(11, "late");
  s.lobby.receive(11, cm::QuickPlay{});  // the private room is never offered
  EXPECT_EQ(s.lobby.room_count(), 4u);
  // The last public room had a free seat: the late player joined p9 there.
  EXPECT_EQ(s.sink.take().at(9).back(), "room 2v2 host: p9/Red* late/Blue");
  s.run(0.1);  // a full room starts at once
  const auto seen = s.sink.take();
  EXPECT_EQ(seen.at(1).at(1), "match_started you=1 map=hangar");
  EXPECT_FALSE(seen.contains(9));  // a room with free seats waits for more players
  s.run(10.0);
  EXPECT_EQ(s.sink.take().at(9).at(0), "room 2v2 host playing: p9/Red* late/Blue");
}

TEST(QuickPlay, WithBotsALonePlayerPlaysBotsAndANewcomerTakesABotsSeat) {
  Server s(Bots::On, 2, std::chrono::seconds(0));
  s.hello(1, "ann");
  s.lobby.receive(1, cm::QuickPlay{});
  s.run(0.1);
  auto seen = s.sink.take();
  EXPECT_EQ(seen.at(1).at(2),
            "room 2v2 host playing: ann/Red* Bot Ada/Red Bot Bruno/Blue Bot Cleo/Blue");
  EXPECT_EQ(seen.at(1).at(3), "match_started you=1 map=hangar");
  s.hello(2, "bob");
  s.lobby.receive(2, cm::QuickPlay{});
  seen = s.sink.take();
  EXPECT_EQ(seen.at(2).at(1), "room 2v2 playing: ann/Red* bob/Blue Bot Ada/Red Bot Cleo/Blue");
  // Bob plays on as the bot's player, which was Blue's first seat.
  EXPECT_EQ(seen.at(2).at(2), "match_started you=3 map=hangar");
}

}  // namespace
}  // namespace tarvex::server::rooms
