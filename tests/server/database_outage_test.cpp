// The server while its PostgreSQL is out of reach, and after: whatever needs the database is
// refused at once with 503, players this node knows still get in, matches play on, and the
// server finds the database again by itself.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/base/texts.hpp"
#include "server/store/keeper.hpp"
#include "tests/server/game_fixture.hpp"
#include "tests/server/test_database.hpp"

namespace tarvex::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using Seconds = std::chrono::duration<double>;

// A socket in the database's place that listens and never accepts: a connection to it waits
// for an answer that does not come, as to a host gone from the network. Closing it resets
// whatever waits.
class BlackHole {
 public:
  explicit BlackHole(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::remove(path_);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    listening_ = fd_ >= 0 &&
                 ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 64) == 0;
  }
  ~BlackHole() {
    if (fd_ >= 0) ::close(fd_);
    std::filesystem::remove(path_);
  }
  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;
  bool listening() const { return listening_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool listening_ = false;
};

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

std::string error_in(const Answer& answer) {
  const auto body = json::parse(answer.body, nullptr, false);
  return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : "";
}

// The server reaches the database through the private server's second door, which the test
// shuts on it alone; the test itself keeps the main one.
class DatabaseOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PostgresServer::start_private();
    ASSERT_TRUE(started) << started.error();
    postgres = std::move(*started);
    auto made = TestDatabase::make_on(*postgres, data());
    ASSERT_TRUE(made) << made.error();
    database.emplace(std::move(*made));
    const std::vector<std::string> through_side{"--database", postgres->side_url(database->url())};
    for (const char* name : {"Ann", "Ben", "Cal"}) {
      const auto token = make_session(data(), name, through_side);
      ASSERT_TRUE(token) << name;
      tokens[name] = *token;
    }
    std::vector<std::string> args{"--guest-sign-in", "--bots", "--match-seconds", "300"};
    args.insert(args.end(), through_side.begin(), through_side.end());
    server = std::make_unique<ServerProcess>(data(), args);
    ASSERT_TRUE(server->started());
    thread = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    work.reset();
    clients.clear();
    io.stop();
    if (thread.joinable()) thread.join();
  }

  std::filesystem::path data() const { return dir.path() / "data"; }
  std::string url(std::string_view path) const { return server->url() + std::string(path); }

  Client hello(const std::string& name) {
    auto client = GameClient::connect(io, "127.0.0.1", server->port());
    clients.push_back(client);
    client->send(cm::Hello{net::kProtocolVersion, tokens[name]});
    return client;
  }
  // The name the server welcomed, or the error it gave instead.
  static std::string answer_to_hello(const Client& client) {
    while (const auto r = client->next()) {
      if (!r->message) continue;
      if (const auto* w = std::get_if<sm::Welcome>(&*r->message)) return "welcome " + w->username;
      if (const auto* e = std::get_if<sm::Error>(&*r->message)) return e->message;
    }
    return "(no answer)";
  }

  Answer guest_sign_in() const { return request("POST", url("/api/auth/guest"), "{}"); }
  Answer rename(const std::string& name, const std::string& to) {
    return request("PUT", url("/api/me/username"), json{{"username", to}}.dump(), tokens[name]);
  }

  // A snapshot read after `after`: its match clock and when it came.
  static std::optional<std::pair<float, Clock::time_point>> snapshot_after(
      const Client& client, Clock::time_point after) {
    while (const auto r = client->next()) {
      if (!r->message || r->at < after) continue;
      if (const auto* s = std::get_if<sm::Snapshot>(&*r->message)) {
        return std::pair{s->snapshot.time_left, r->at};
      }
    }
    return std::nullopt;
  }

  TempDir dir;
  std::unique_ptr<PostgresServer> postgres;
  std::optional<TestDatabase> database;
  std::map<std::string, std::string> tokens;
  std::unique_ptr<ServerProcess> server;
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      io.get_executor()};
  std::thread thread;
  std::vector<Client> clients;
};

TEST_F(DatabaseOutage, RefusesAtOnceLetsKnownPlayersInPlaysOnAndRecoversByItself) {
  // Ann plays a match with bots; Ben's session is checked once, so this node knows it; Cal's
  // it never sees before the outage.
  auto ann = hello("Ann");
  ASSERT_EQ(answer_to_hello(ann), "welcome Ann");
  ann->send(cm::CreateRoom{2});
  ASSERT_FALSE(room_of(ann).code.empty());
  ann->send(cm::StartMatch{});
  ASSERT_TRUE(ann->next_of<sm::MatchStarted>());
  const auto before = snapshot_after(ann, Clock::now());
  ASSERT_TRUE(before);
  ASSERT_EQ(request("GET", url("/api/me"), {}, tokens["Ben"]).status, 200);

  postgres->halt();
  std::optional<BlackHole> hole(std::in_place, postgres->side_socket());
  ASSERT_TRUE(hole->listening());

  // The first request finds the connection cut, and the server starts connecting again, to a
  // socket that never answers: every request meanwhile is answered without waiting for that.
  Seconds slowest{0};
  for (int round = 0; round < 3; ++round) {
    for (const bool sign_in : {true, false}) {
      const auto asked = Clock::now();
      const Answer answer = sign_in ? guest_sign_in() : rename("Ann", "Anna");
      slowest = std::max<Seconds>(slowest, Clock::now() - asked);
      EXPECT_EQ(answer.status, 503) << round << " " << sign_in << ": " << answer.body;
      EXPECT_EQ(error_in(answer), server::base::kDatabaseUnreachable);
    }
  }
  // Well inside one connect timeout, which each of them used to wait in turn.
  EXPECT_LT(slowest, server::store::postgres::kConnectTimeout / 2);

  // The database lives again for everybody but this node, and Ben's session is ended there.
  ASSERT_TRUE(postgres->resume(PostgresServer::Doors::MainOnly));
  ASSERT_TRUE(
      database->rows("DELETE FROM sessions WHERE account_id IN "
                     "(SELECT id FROM accounts WHERE username = 'Ben') RETURNING 1"));

  // This node cannot know: Ben still gets in from its memory, Cal, whom it never saw, cannot.
  EXPECT_EQ(answer_to_hello(hello("Ben")), "welcome Ben");
  EXPECT_EQ(answer_to_hello(hello("Cal")), server::base::kDatabaseUnreachable);
  const Answer health = request("GET", url("/healthz"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok; the database is out of reach");
  EXPECT_THAT(request("GET", url("/metrics")).body, HasSubstr("\ntarvex_database_up 0\n"));

  // Back for this node too: it finds the database without a restart.
  postgres->halt();
  hole.reset();
  ASSERT_TRUE(postgres->resume());
  const auto resumed = Clock::now();
  Answer signed_in;
  while (signed_in.status != 200 && Clock::now() - resumed < std::chrono::seconds(30)) {
    signed_in = guest_sign_in();
    if (signed_in.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const Seconds recovered = Clock::now() - resumed;
  EXPECT_EQ(signed_in.status, 200) << signed_in.body;
  EXPECT_EQ(rename("Ann", "Anna").status, 200);
  // Now the database's word counts again: Ben's session is over.
  EXPECT_EQ(answer_to_hello(hello("Ben")), "please sign in again");
  EXPECT_EQ(answer_to_hello(hello("Cal")), "welcome Cal");

  // Ann's match played on throughout, at its own pace.
  const auto after = snapshot_after(ann, Clock::now());
  ASSERT_TRUE(after);
  const Seconds wall = after->second - before->second;
  EXPECT_GT(before->first - after->first, wall.count() / 2) << wall.count();
  EXPECT_FALSE(ann->closed());

  const std::string log = server->log();
  EXPECT_EQ(occurrences(log, R"("event":"database_lost")"), 1u) << log;
  EXPECT_EQ(occurrences(log, R"("event":"database_back")"), 1u) << log;
  for (const auto& [name, token] : tokens) EXPECT_THAT(log, Not(HasSubstr(token))) << name;
  const std::string metrics = request("GET", url("/metrics")).body;
  for (const char* line : {"\ntarvex_database_up 1\n", "\ntarvex_database_losses_total 1\n",
                           "\ntarvex_database_reconnects_total{result=\"ok\"} 1\n",
                           "\ntarvex_guest_sign_ins_total{result=\"unavailable\"} "}) {
    EXPECT_THAT(metrics, HasSubstr(line));
  }
  fmt::print(
      "[ figures  ] slowest answer during the outage {:.0f} ms; signing in again {:.0f} ms "
      "after the database came back; the match ran {:.1f} s of {:.1f} s\n",
      slowest.count() * 1000, recovered.count() * 1000, before->first - after->first, wall.count());
}

}  // namespace
}  // namespace tarvex::testing
