// The game server's conversation, rooms and matches, against the real process with headless
// protocol clients.
#include <sqlite3.h>

#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/rooms/lobby.hpp"
#include "tests/server/game_fixture.hpp"

namespace tarvex::testing {
namespace {

using ::testing::HasSubstr;

TEST_F(Game, HelloComesFirstAndBadTrafficIsRefusedAndClosed) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "data" / "tarvex.db").c_str(), &db), SQLITE_OK);
  // The running server uses this same database file, so wait up to five seconds for a lock instead
  // of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  // Eve's session was made in SetUp while she had a name. Clearing the name afterwards leaves a
  // token whose account has none, which the "no user name" case needs.
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE accounts SET username = NULL, username_key = NULL "
                         "WHERE username = 'Eve'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  // `error` is matched as a substring, so "bad message: " fixes only the prefix and leaves the
  // detail after it free. The versions are literals, unlike in player(), so the 3 and the 4 need a
  // look whenever net::kProtocolVersion moves.
  const struct {
    const char* name;
    std::function<void(GameClient&)> say;
    std::string error;
  } cases[] = {
      {"old version",
       [&](GameClient& c) {
         c.send(cm::Hello{3, tokens["Ann"]});
       },
       "unsupported protocol version"},
      {"unknown session",
       [](GameClient& c) {
         c.send(cm::Hello{4, "nope"});
       },
       "please sign in again"},
      {"no user name",
       [&](GameClient& c) {
         c.send(cm::Hello{4, tokens["Eve"]});
       },
       "pick a user name first"},
      {"input first", [](GameClient& c) { c.send(cm::Input{}); }, "say hello first"},
      {"binary frame", [](GameClient& c) { c.send_binary("\x01\x02"); },
       "binary frames are not part of the protocol"},
      {"not JSON", [](GameClient& c) { c.send_text("{oops"); }, "bad message: "},
      {"unknown type", [](GameClient& c) { c.send_text(R"({"type":"dance"})"); }, "bad message: "},
  };
  // A fresh connection per case, since a refused one is closed. The error is read before closes(),
  // which discards the messages it reads while waiting.
  for (const auto& c : cases) {
    auto client = connect();
    ASSERT_TRUE(client) << c.name;
    c.say(*client);
    EXPECT_THAT(error_of(client), HasSubstr(c.error)) << c.name;
    EXPECT_TRUE(closes(client)) << c.name;
  }

  auto big = player("Ann");
  // The padding alone is 64 * 1024 = 65536 bytes, so with the JSON around it the message is just
  // over 64 KiB. 1009 is WebSocket's close code for a message that is too big.
  big->send_text(R"({"type":"ping","sent":1.0,"pad":")" + std::string(64 * 1024, 'x') + "\"}");
  EXPECT_TRUE(closes(big));
  EXPECT_EQ(big->close_code(), 1009);

  // A second connection of one account takes over; the older one is told and closed.
  auto first = player("Ben");
  // Ben is in a room when his second connection arrives, so the takeover is tried on a connection
  // that holds a seat, not an idle one.
  first->send(cm::CreateRoom{2});
  ASSERT_FALSE(room_of(first).code.empty());
  auto second = player("Ben");
  EXPECT_EQ(error_of(first), "signed in elsewhere");
  EXPECT_TRUE(closes(first));
  // The newer connection must outlive the older one's close. 12.5 has an exact binary form, so the
  // echoed value can be compared for equality.
  second->send(cm::Ping{12.5});
  const auto pong = second->next_of<sm::Pong>();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->sent, 12.5);
}

TEST_F(Game, RoomsCodesJoinsAndHosts) {
  auto ann = player("Ann");
  ann->send(cm::CreateRoom{5});
  EXPECT_EQ(error_of(ann), "a room needs a team size of 2 to 4");
  ann->send(cm::CreateRoom{2});
  const RoomState created = room_of(ann);
  ASSERT_EQ(created.code.size(), server::rooms::kCodeLength);
  for (const char c : created.code)
    EXPECT_NE(server::rooms::kCodeAlphabet.find(c), std::string::npos);
  EXPECT_TRUE(created.you_are_host);
  EXPECT_EQ(created.team_size, 2u);

  auto ben = player("Ben");
  ben->send(cm::JoinRoom{"ZZZZZZ"});
  EXPECT_EQ(error_of(ben), "no room with that code");
  std::string lower = created.code;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  ben->send(cm::JoinRoom{lower});
  const RoomState joined = room_of(ben);
  EXPECT_FALSE(joined.you_are_host);
  ASSERT_EQ(joined.players.size(), 2u);
  EXPECT_EQ(joined.players[0], (RoomPlayer{"Ann", Team::Red, true}));
  EXPECT_EQ(joined.players[1], (RoomPlayer{"Ben", Team::Blue, false}));
  EXPECT_EQ(room_of(ann).players.size(), 2u);

  auto cal = player("Cal");
  auto dee = player("Dee");
  auto eve_like = player("Eve");
  cal->send(cm::JoinRoom{created.code});
  EXPECT_EQ(room_of(cal).players.size(), 3u);
  dee->send(cm::JoinRoom{created.code});
  const RoomState full = room_of(dee);
  ASSERT_EQ(full.players.size(), 4u);
  EXPECT_EQ(full.players[2].team, Team::Red);
  EXPECT_EQ(full.players[3].team, Team::Blue);
  eve_like->send(cm::JoinRoom{created.code});
  EXPECT_EQ(error_of(eve_like), "the room is full");

  // The host leaves: Ben, the longest present, hosts now.
  ann->send(cm::LeaveRoom{});
  EXPECT_TRUE(ann->next_of<sm::LeftRoom>());
  RoomState after;
  do {
    after = room_of(ben);
  } while (!after.players.empty() && after.players[0].name == "Ann");
  ASSERT_EQ(after.players.size(), 3u);
  EXPECT_TRUE(after.you_are_host);
  EXPECT_EQ(after.players[0], (RoomPlayer{"Ben", Team::Blue, true}));
  EXPECT_THAT(server->log(),
              HasSubstr(R"("event":"host_changed","room":")" + created.code + R"(","host":"Ben")"));

  // Codes of open rooms are unique.
  std::set<std::string> codes{created.code};
  for (const auto* name : {"Ann", "Eve"}) {
    auto& c = std::string(name) == "Ann" ? ann : eve_like;
    c->send(cm::CreateRoom{3});
    codes.insert(room_of(c).code);
  }
  EXPECT_EQ(codes.size(), 3u);
}

TEST_F(Game, AMatchIsPlayedToItsResultAndTheRoomReturns) {
  auto ann = player("Ann");
  auto ben = player("Ben");
  auto cal = player("Cal");
  ann->send(cm::CreateRoom{2});
  const std::string code = room_of(ann).code;
  ann->send(cm::StartMatch{});
  EXPECT_EQ(error_of(ann), "each team needs a player to start");
  // One after the other, so the player ids follow a known order.
  ben->send(cm::JoinRoom{code});
  (void)room_of(ben);
  cal->send(cm::JoinRoom{code});
  (void)room_of(cal);
  ben->send(cm::StartMatch{});
  EXPECT_EQ(error_of(ben), "only the host can start the match");

  // The match cannot begin before it is asked to, so what follows is measured from here: load
  // only lengthens it.
  const auto asked_to_start = Clock::now();
  ann->send(cm::StartMatch{});
  for (const auto& [client, you] : {std::pair{ann, 1u}, {ben, 2u}, {cal, 3u}}) {
    RoomState room;
    do {
      room = room_of(client);
    } while (!room.playing && !room.code.empty());
    EXPECT_TRUE(room.playing);
    const auto started = client->next_of<sm::MatchStarted>();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->you, you);
    EXPECT_EQ(started->map, "hangar");
  }
  auto dee = player("Dee");
  dee->send(cm::JoinRoom{code});
  EXPECT_EQ(error_of(dee), "the match has already started");

  const auto first = ben->next_of<sm::Snapshot>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->snapshot.players.size(), 3u);
  cal->send(cm::LeaveRoom{});
  cal->send(cm::Input{});
  // Cal drops out of the snapshots; the match goes on to its clock's end and then the room
  // comes back to every member still there.
  std::optional<sm::Snapshot> last;
  for (;;) {
    auto snapshot = ben->next_of<sm::Snapshot>(std::chrono::seconds(5));
    ASSERT_TRUE(snapshot);
    if (snapshot->snapshot.result) {
      last = snapshot;
      break;
    }
  }
  EXPECT_EQ(last->snapshot.players.size(), 2u);
  const auto result_read = Clock::now();
  RoomState room;
  do {
    room = room_of(ben);
  } while (room.playing && !room.code.empty());
  EXPECT_FALSE(room.playing);
  EXPECT_EQ(room.players.size(), 2u);
  // The three seconds of play and then the results' linger, of which the room waits out most.
  const auto back = Clock::now();
  fmt::print(
      "[ figures  ] room back {:.2f} s after the start was asked, {:.2f} s after the "
      "result was read\n",
      std::chrono::duration<double>(back - asked_to_start).count(),
      std::chrono::duration<double>(back - result_read).count());
  EXPECT_GE(back - asked_to_start,
            std::chrono::seconds(std::stoi(seconds)) + std::chrono::milliseconds(2500));
  EXPECT_THAT(metrics(), HasSubstr("tarvex_matches_total 1"));
}

}  // namespace
}  // namespace tarvex::testing
