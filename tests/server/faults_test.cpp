// The game server when things go wrong around it: a failing database, a client that does not
// wait for the upgrade's answer, a flood of room requests, and the server being stopped.
#include <sqlite3.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/accounts/accounts.hpp"
#include "tests/server/game_fixture.hpp"
#include "tests/server/raw_socket.hpp"

namespace tarvex::testing {
namespace {

using ::testing::HasSubstr;

// One client-to-server WebSocket text frame (masked, as a client must).
std::string masked_text(std::string_view payload) {
  std::string frame = "\x81";
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

// A WebSocket upgrade request for the game, and what follows it in the same write.
std::string upgrade_then(std::string_view frames) {
  return "GET /api/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
         std::string(frames);
}

std::string text_of(const ClientMessage& message) {
  return net::encode(message).value_or("");
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(Game, ADatabaseFailureIsTheServersNotThePlayersAndIsLogged) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "data" / "tarvex.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE sessions", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  const auto me = request("GET", server->url() + "/api/me", {}, tokens["Ann"]);
  EXPECT_EQ(me.status, 500);
  EXPECT_THAT(me.body, HasSubstr(server::base::kServerFailed));
  auto client = connect();
  client->send(cm::Hello{net::kProtocolVersion, tokens["Ann"]});
  EXPECT_EQ(error_of(client), server::base::kServerFailed);
  EXPECT_TRUE(closes(client));

  const std::string log = server->log();
  // The `/api/me`, the `hello`, and the guest sweep that the first account request starts.
  EXPECT_EQ(occurrences(log, "no such table: sessions"), 3u) << log;
  EXPECT_EQ(log.find(tokens["Ann"]), std::string::npos);
}

TEST_F(Game, NothingSentBeforeTheUpgradeIsAnsweredOrWhileTheSessionIsCheckedIsLost) {
  Raw raw(server->port());
  // The hello rides in the upgrade request's own write; inputs and a room request follow at
  // once, while the session is still being looked up.
  raw.send_all(upgrade_then(masked_text(text_of(cm::Hello{net::kProtocolVersion, tokens["Ann"]}))));
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += masked_text(text_of(cm::Input{}));
  burst += masked_text(text_of(cm::CreateRoom{2}));
  raw.send_all(burst);
  std::string answer;
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (answer.find(R"("type":"room")") == std::string::npos && Clock::now() < until) {
    answer += raw.read(milliseconds(200));
  }
  EXPECT_THAT(answer, HasSubstr("HTTP/1.1 101"));
  EXPECT_THAT(answer, HasSubstr(R"("type":"welcome")"));
  EXPECT_THAT(answer, HasSubstr(R"("type":"room")"));
}

TEST_F(Game, ARoomRequestFloodIsCutOffWithAnError) {
  auto ann = player("Ann");
  for (int i = 0; i < 100; ++i) ann->send(cm::CreateRoom{2});
  EXPECT_EQ(error_of(ann), "too many room requests");
  EXPECT_TRUE(closes(ann));
  const std::string log = server->log();
  EXPECT_LE(occurrences(log, "room_created"), 25u);
}

TEST_F(Game, APeerThatNeverAnswersTheCloseIsLetGoAfterAGrace) {
  Raw raw(server->port());
  const auto sent = Clock::now();
  // Refused at once; it reads the error and the close frame but never answers the close.
  ASSERT_TRUE(raw.send_all(upgrade_then(masked_text(text_of(cm::Ping{1.0})))));
  EXPECT_TRUE(raw.closed_by_peer(milliseconds(15'000)));
  // The server gives it 2 s; left to the WebSocket's own close timeout it would be 10 s.
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(7)) << server->log();
}

TEST_F(Game, StoppingClosesGameConnectionsAsGoingAwayAndExitsCleanly) {
  auto ann = player("Ann");
  auto ben = player("Ben");
  ann->send(cm::CreateRoom{2});
  (void)room_of(ann);
  const auto asked = Clock::now();
  // Should it ever end otherwise, its log says why.
  EXPECT_EQ(server->stop(), 0) << server->log();
  const double stopped_ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
  // The server's own count, from its signal to its last thread: the process's start on the
  // signal and its exit, which load stretches, are left out. These clients answer the close,
  // so nothing waits for the 2 s grace the server gives peers that do not: a stop that did
  // would count at least that.
  const std::string log = server->log();
  constexpr std::string_view kStopped = R"("event":"stopped","ms":)";
  const auto at = log.find(kStopped);
  ASSERT_NE(at, std::string::npos) << log;
  const double own_ms = std::stod(log.substr(at + kStopped.size()));
  fmt::print("[ figures  ] stopped in {:.0f} ms by its own count, {:.0f} ms as seen\n", own_ms,
             stopped_ms);
  EXPECT_LT(own_ms, 2000.0);
  EXPECT_LT(stopped_ms, 10'000.0);  // what only a stop that hung in its exit takes
  for (const auto& client : {ann, ben}) {
    EXPECT_TRUE(closes(client));
    EXPECT_EQ(client->close_code(), 1001);
  }
}

}  // namespace
}  // namespace tarvex::testing
