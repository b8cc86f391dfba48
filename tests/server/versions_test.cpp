// A real server with members of both protocol versions: each is written to in its own version
// and both play to the result; version 5's inputs are numbered, acknowledged and bounded, and a
// host may keep the server to version 4.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/server/game_fixture.hpp"
#include "tests/server/raw_socket.hpp"

namespace tarvex::testing {
namespace {

using net::Version;
using ::testing::HasSubstr;
using ::testing::Not;

InputState east() {
  InputState in;
  in.move_axis = {1.0f, 0.0f};
  in.aim_at = {10.0f, 0.0f};
  return in;
}

// Everything a member is sent up to the match's result, its snapshots' texts and the last one.
struct Played {
  std::vector<std::string> snapshots;
  std::optional<Snapshot> last;
  std::vector<Clock::time_point> arrivals;
};
Played play_out(const Client& client) {
  Played played;
  while (const auto r = client->next(std::chrono::seconds(5))) {
    if (!r->message || !std::holds_alternative<sm::Snapshot>(*r->message)) continue;
    played.snapshots.push_back(r->text);
    played.arrivals.push_back(r->at);
    played.last = std::get<sm::Snapshot>(*r->message).snapshot;
    if (played.last->result) break;
  }
  return played;
}

// Ann (version 4) hosts the room of two a side; the others join in order and she starts it.
std::string start(const Client& ann, const std::vector<Client>& others) {
  ann->send(cm::CreateRoom{2});
  const std::string code = room_of(ann).code;
  for (const auto& other : others) {
    other->send(cm::JoinRoom{code});
    (void)room_of(other);
  }
  ann->send(cm::StartMatch{});
  return code;
}

TEST_F(Game, MembersOfBothVersionsPlayOneMatchEachInItsOwnBytes) {
  auto ann = player("Ann");
  // Ben takes the compression the server offers, as the game does.
  auto ben =
      GameClient::connect(io, "127.0.0.1", server->port(), {},
                          {.version = Version::V5, .compression = load::Compression::Accept});
  ASSERT_TRUE(ben);
  clients.push_back(ben);
  ben->hello(tokens["Ben"]);
  const auto welcome = ben->next_of<sm::Welcome>();
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->version, 5u);
  start(ann, {ben});
  const auto ann_started = ann->next_of<sm::MatchStarted>();
  const auto ben_started = ben->next_of<sm::MatchStarted>();
  ASSERT_TRUE(ann_started && ben_started);
  EXPECT_EQ(ann_started->movement, MovementParams{});  // not on version 4's wire
  EXPECT_GT(ben_started->movement.walk_speed, 0.0f);
  EXPECT_GT(ben_started->movement.sprint_speed, ben_started->movement.walk_speed);

  // One input a step for a second, as a version-5 client's clock sends them.
  for (int i = 0; i < 60; ++i) {
    ben->send(cm::Input{east()});
    std::this_thread::sleep_for(std::chrono::microseconds(16'667));
  }
  const Played by_ann = play_out(ann);
  const Played by_ben = play_out(ben);
  ASSERT_TRUE(by_ann.last && by_ann.last->result);
  ASSERT_TRUE(by_ben.last && by_ben.last->result);
  EXPECT_EQ(by_ann.last->result, by_ben.last->result);
  for (const auto& text : by_ann.snapshots) {
    ASSERT_THAT(text, Not(HasSubstr("input_seq")));
    ASSERT_THAT(text, Not(HasSubstr(R"("seq")")));
    // Whole snapshots in version 4's own writing, as a server without version 5 sends them.
    const auto read = net::decode_server_message(text, Version::V4);
    ASSERT_TRUE(read);
    ASSERT_EQ(net::encode(*read, Version::V4).value(), text);
  }
  // Ben's come as deltas, the first whole, and rebuild what Ann is sent, rounded.
  ASSERT_FALSE(by_ben.snapshots.empty());
  EXPECT_THAT(by_ben.snapshots.front(), HasSubstr(R"({"type":"delta","whole":true,)"));
  for (const auto& text : by_ben.snapshots) ASSERT_THAT(text, HasSubstr(R"({"type":"delta")"));
  const auto& players = by_ben.last->players;
  ASSERT_EQ(players.size(), 2u);
  EXPECT_EQ(players[0].input_seq, std::nullopt);  // Ann's inputs are not numbered
  EXPECT_EQ(players[1].input_seq, 59u);           // the last one is never the one dropped
  const Snapshot anns = net::wire_rounded(*by_ann.last);
  for (std::size_t i = 0; i < players.size(); ++i) {
    EXPECT_EQ(anns.players[i].position, players[i].position);
    EXPECT_EQ(anns.players[i].aim, players[i].aim);
    EXPECT_EQ(anns.players[i].kills, players[i].kills);
  }
  EXPECT_EQ(anns.time_left, by_ben.last->time_left);
}

// The server's answer to an upgrade that asks for compression.
std::string upgrade_answer(std::uint16_t port) {
  Raw raw(port);
  raw.send_all(
      "GET /api/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n\r\n");
  std::string answer;
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (answer.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
    answer += raw.read(std::chrono::milliseconds(200));
  }
  return answer;
}

TEST_F(Game, OffersCompressionWithSmallWindowsAndCountsBytesSent) {
  const std::string answer = upgrade_answer(server->port());
  EXPECT_THAT(answer, HasSubstr("HTTP/1.1 101"));
  EXPECT_THAT(answer, HasSubstr("permessage-deflate"));
  EXPECT_THAT(answer, HasSubstr("server_max_window_bits=12"));
  EXPECT_THAT(answer, HasSubstr("client_max_window_bits=9"));
  auto ann = player("Ann");
  ann->send(cm::Ping{1.0});
  ASSERT_TRUE(ann->next_of<sm::Pong>());
  EXPECT_THAT(metrics(), ::testing::ContainsRegex("tarvex_bytes_sent_total [1-9]"));
}

class UncompressedServer : public Game {
 protected:
  UncompressedServer() { options = {"--no-compression"}; }
};

TEST_F(UncompressedServer, OffersNoCompression) {
  const std::string answer = upgrade_answer(server->port());
  EXPECT_THAT(answer, HasSubstr("HTTP/1.1 101"));
  EXPECT_THAT(answer, Not(HasSubstr("permessage-deflate")));
}

TEST_F(Game, FloodsBadNumbersAndSilenceNeverStallTheMatch) {
  auto ann = player("Ann");
  auto ben = player("Ben", Version::V5);  // floods
  auto cal = player("Cal", Version::V5);  // never sends an input
  auto dee = player("Dee", Version::V5);  // loses count
  start(ann, {ben, cal, dee});
  for (const auto& member : {ann, ben, cal, dee}) ASSERT_TRUE(member->next_of<sm::MatchStarted>());

  for (int i = 0; i < 2000; ++i) ben->send(cm::Input{east()});
  dee->send(cm::Input{east()});
  cm::Input skipped{east(), 5};
  dee->send_text(net::encode(skipped, Version::V5).value());
  EXPECT_EQ(error_of(dee), "inputs out of order");
  EXPECT_TRUE(closes(dee));
  // A number sent again is as far out of turn, in a room or not.
  auto eve = player("Eve", Version::V5);
  eve->send(cm::Input{east()});
  eve->send_text(net::encode(cm::Input{east(), 0}, Version::V5).value());
  EXPECT_EQ(error_of(eve), "inputs out of order");
  EXPECT_TRUE(closes(eve));

  const Played by_ann = play_out(ann);
  ASSERT_TRUE(by_ann.last && by_ann.last->result);
  // 30 snapshots a second over the 3 s match, less what a busy machine delays.
  EXPECT_GE(by_ann.snapshots.size(), 45u);
  for (std::size_t i = 1; i < by_ann.arrivals.size(); ++i) {
    EXPECT_LT(by_ann.arrivals[i] - by_ann.arrivals[i - 1], std::chrono::seconds(1)) << i;
  }
  const auto& players = by_ann.last->players;
  ASSERT_EQ(players.size(), 3u);  // Dee has gone
  EXPECT_EQ(players[2].name, "Cal");
  const std::string page = metrics();
  const auto value = [&](std::string_view name) {
    const auto at = page.find("\n" + std::string(name) + " ");
    return at == std::string::npos ? -1.0 : std::stod(page.substr(at + name.size() + 2));
  };
  // The limiter lets a burst and 120 a second through; the queue keeps the newest 8.
  EXPECT_GE(value("tarvex_inputs_dropped_total"), 1000.0);
  EXPECT_GE(value("tarvex_input_queue_drops_total"), 1.0);
  EXPECT_GE(value("tarvex_input_queue_repeats_total"), 1.0);
}

class VersionFourServer : public Game {
 protected:
  VersionFourServer() { options = {"--newest-protocol", "4"}; }
};

TEST_F(VersionFourServer, RefusesAVersionFiveHelloAndWelcomesVersionFour) {
  auto newer = connect(load::ReceiveBuffer::System, Version::V5);
  newer->hello(tokens["Ann"]);
  EXPECT_EQ(error_of(newer), "unsupported protocol version");
  EXPECT_TRUE(closes(newer));
  auto ann = connect();
  ann->hello(tokens["Ann"]);
  const auto welcome = ann->next();
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->text, R"({"type":"welcome","username":"Ann"})");
}

}  // namespace
}  // namespace tarvex::testing
