// The server program as an operator meets it: its command line, its answers to bad requests,
// its log, and its data folder across restarts and shared by two processes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <future>
#include <iomanip>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/user_name.hpp"
#include "server/accounts/accounts.hpp"
#include "tests/process.hpp"
#include "tests/server/server_process.hpp"
#include "tests/server/test_database.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex::testing {
namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;

ProcessResult run_server(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), server_exe().string());
  return run_process(args, dir.path());
}

std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ServerCommandLine, HelpAndEveryBadStartEndAsSpecified) {
  TempDir dir;
  const auto help = run_server(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("--firebase-project"));
  EXPECT_THAT(help.out, HasSubstr("session NAME"));
  EXPECT_THAT(help.out, HasSubstr("--database URL"));
  const auto version = run_server(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarvex-server " TARVEX_VERSION "\n");

  const auto file = dir.write("not-a-folder", "x");
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},
      {"--listen", "nowhere"},
      {"--listen", "127.0.0.1:70000"},
      {"--listen", "not-an-address:1"},
      {"--tls-cert", "cert.pem"},
      {"--data", file.string()},
      {"--data", (file / "below").string()},
      {"--google-keys", "http://example.com/keys", "--data", "d"},
      {"--map", "nowhere", "--data", "d"},
      {"--match-seconds", "0"},
      {"--max-connections", "0"},
      {"--metrics-listen", "nowhere"},
      {"--parent-pipe", "three"},
      {"--parent-pipe", "-3"},
      {"--parent-pipe", "987"},  // not open
      {"--parent-pipe", "1"},    // a file, and written to
      {"session"},
      {"--database", "mysql://tarvex@127.0.0.1/tarvex"},
      {"--database", "postgresql://tarvex:hunter2@127.0.0.1:1/tarvex"},
      {"session", "Alice", "--database", "postgres://tarvex:hunter2@127.0.0.1:1/tarvex"},
      {"--database", "postgresql://tarvex:hunter2@127.0.0.1/tarvex?no_such_setting=1"},
  };
  for (const auto& args : bad) {
    const auto result = run_server(dir, args);
    EXPECT_EQ(result.status, 1) << args[0];
    EXPECT_EQ(lines(result.err), 1u) << args[0] << ": " << result.err;
    EXPECT_THAT(result.err, Not(HasSubstr("hunter2")));
  }
  // An unreachable database is named by what the database library says about it.
  EXPECT_THAT(run_server(dir, {"--database", "postgresql://127.0.0.1:1/tarvex"}).err,
              HasSubstr("Connection refused"));
}

// The program that started the server holds the pipe's writing end; what it writes is ignored,
// and its end closing (that program gone) stops the server as cleanly as SIGTERM.
TEST(ServerCommandLine, StopsCleanlyWhenTheParentPipeCloses) {
  TempDir dir;
  std::array<int, 2> fds{};
  ASSERT_EQ(::pipe2(fds.data(), O_CLOEXEC), 0);
  const int inherited = ::dup(fds[0]);  // without close-on-exec, for the server
  ::close(fds[0]);
  ServerProcess server(dir.path() / "data", {"--parent-pipe", std::to_string(inherited)});
  ::close(inherited);
  ASSERT_TRUE(server.started()) << server.log();
  ASSERT_EQ(::write(fds[1], "still here", 10), 10);
  EXPECT_EQ(request("GET", server.url() + "/healthz").status, 200);
  EXPECT_EQ(server.wait(std::chrono::milliseconds(300)), std::nullopt);

  ::close(fds[1]);
  EXPECT_EQ(server.wait(std::chrono::seconds(10)), 0);
  EXPECT_THAT(server.log(), HasSubstr(R"("event":"parent_gone")"));
  EXPECT_THAT(server.log(), HasSubstr(R"("event":"stopped")"));
  EXPECT_EQ(request("GET", server.url() + "/healthz").status, 0);
}

// What the database behind the server must get right, on each database.
class OnEngine : public ::testing::TestWithParam<Engine> {};

TEST_P(OnEngine, SessionCommandMakesOrReusesTheNamedAccountAndKeepsOnlyHashes) {
  TempDir dir;
  const auto data = dir.path() / "data";
  const auto database = TestDatabase::make(GetParam(), data);
  ASSERT_TRUE(database) << database.error();
  const auto& args = database->args();
  std::vector<std::string> bad_name = {"session", "no", "--data", data.string()};
  bad_name.insert(bad_name.end(), args.begin(), args.end());
  const auto bad = run_server(dir, bad_name);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, std::string(user_name::kBadName) + "\n");

  const auto first = make_session(data, "Alice", args);
  const auto second = make_session(data, "ALICE", args);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 43u);
  EXPECT_NE(*first, *second);

  ServerProcess server(data, args);
  ASSERT_TRUE(server.started());
  const auto a = json::parse(request("GET", server.url() + "/api/me", {}, *first).body);
  const auto b = json::parse(request("GET", server.url() + "/api/me", {}, *second).body);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a["username"], "Alice");

  EXPECT_THAT(database->rows("SELECT username, username_key FROM accounts"),
              Optional(ElementsAre("Alice|alice")));
  const auto sessions = database->rows("SELECT * FROM sessions");
  ASSERT_TRUE(sessions);
  EXPECT_EQ(sessions->size(), 2u);
  for (const auto& row : *sessions) {
    EXPECT_THAT(row, AllOf(Not(HasSubstr(*first)), Not(HasSubstr(*second))));
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, OnEngine, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const auto& test) { return engine_name(test.param); });

TEST(ServerData, EightServersStartingTogetherOnAnEmptyPostgresDatabaseMigrateItOnce) {
  TempDir dir;
  const auto database = TestDatabase::make(Engine::Postgres, dir.path() / "data");
  ASSERT_TRUE(database) << database.error();
  std::vector<std::future<std::unique_ptr<ServerProcess>>> starts;
  for (int i = 0; i < 8; ++i) {
    starts.push_back(std::async(std::launch::async, [&, i] {
      return std::make_unique<ServerProcess>(dir.path() / ("data" + std::to_string(i)),
                                             database->args());
    }));
  }
  std::vector<std::unique_ptr<ServerProcess>> servers;
  for (auto& start : starts) servers.push_back(start.get());
  for (const auto& server : servers) ASSERT_TRUE(server->started()) << server->log();
  EXPECT_THAT(database->rows("SELECT version FROM schema_version"), Optional(ElementsAre("2")));

  // They share the accounts: one made beside them is known to each.
  const auto token = make_session(dir.path() / "data", "Shared", database->args());
  ASSERT_TRUE(token);
  for (const auto& server : servers) {
    const auto me = json::parse(request("GET", server->url() + "/api/me", {}, *token).body);
    EXPECT_EQ(me["username"], "Shared");
    EXPECT_EQ(server->stop(), 0);
    // Only request lines: the servers that found the schema made no notice of it.
    EXPECT_THAT(server->log(), Not(HasSubstr("NOTICE")));
  }
}

TEST(ServerHttp, BadRequestsGetJsonErrorsAndTheLogNeverShowsTokens) {
  TempDir dir;
  const auto data = dir.path() / "data";
  const auto token = make_session(data, "Logged");
  ASSERT_TRUE(token);
  ServerProcess server(data);
  ASSERT_TRUE(server.started());
  const std::string& url = server.url();
  EXPECT_EQ(request("GET", url + "/healthz").body, "ok");

  const struct {
    const char* method;
    std::string path;
    std::string body;
    std::string bearer;
    long status;
  } cases[] = {
      {"GET", "/nothing/here", "", "", 404},
      {"DELETE", "/api/me", "", *token, 405},
      {"POST", "/api/me", "", *token, 405},
      {"GET", "/api/me", "", "", 401},
      {"GET", "/api/me", "", "not-a-session", 401},
      {"PUT", "/api/me/username", R"({"username":"Fine"})", "", 401},
      {"PUT", "/api/me/username", "{not json", *token, 400},
      {"PUT", "/api/me/username", R"({"username":7})", *token, 400},
      {"PUT", "/api/me/username", std::string(16 * 1024 + 1, ' '), *token, 413},
      {"POST", "/api/auth/google", R"(["id_token"])", "", 400},
      {"GET", "/api/me?session=" + *token, "", "", 401},
  };
  for (const auto& c : cases) {
    const auto answer = request(c.method, url + c.path, c.body, c.bearer);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
    const auto body = json::parse(answer.body, nullptr, false);
    EXPECT_TRUE(body.is_object() && body["error"].is_string()) << c.path << ": " << answer.body;
  }
  const auto metrics = request("GET", url + "/metrics").body;
  EXPECT_THAT(metrics, HasSubstr(R"(tarvex_http_requests_total{route="/api/me",status="405"} 2)"));
  EXPECT_THAT(metrics, HasSubstr(R"(tarvex_http_requests_total{route="other",status="404"} 1)"));
  EXPECT_THAT(metrics, HasSubstr("# TYPE tarvex_sign_ins_total counter"));
  EXPECT_THAT(metrics, HasSubstr("tarvex_accounts 1"));

  EXPECT_EQ(server.stop(), 0);
  const std::string log = server.log();
  EXPECT_EQ(log.find(*token), std::string::npos);
  std::istringstream in(log);
  int requests = 0;
  for (std::string line; std::getline(in, line);) {
    const auto entry = json::parse(line, nullptr, false);
    ASSERT_TRUE(entry.is_object()) << line;
    if (entry.value("event", "") == "stopped") continue;  // the stop's own line, the last
    for (const char* key : {"time", "method", "route", "status", "ms"}) {
      EXPECT_TRUE(entry.contains(key)) << key << " missing in " << line;
    }
    ++requests;
  }
  EXPECT_GE(requests, 13);
}

TEST(ServerHttp, LogTimesAreUtcWhateverTheTimeZone) {
  TempDir dir;
  ::setenv("TZ", "JST-9", 1);  // Tokyo, nine hours ahead, without needing the zone files
  ServerProcess server(dir.path() / "data");
  ::unsetenv("TZ");
  ASSERT_TRUE(server.started());
  EXPECT_EQ(request("GET", server.url() + "/healthz").body, "ok");
  EXPECT_EQ(server.stop(), 0);
  const auto line = json::parse(server.log().substr(0, server.log().find('\n')));
  std::tm written{};
  std::istringstream in(line["time"].get<std::string>());
  in >> std::get_time(&written, "%Y-%m-%dT%H:%M:%S");
  ASSERT_FALSE(in.fail()) << line;
  EXPECT_LT(std::abs(::timegm(&written) - std::time(nullptr)), 60) << line;
}

TEST(ServerHttp, MetricsGoOnlyWhereTheyAreMeantTo) {
  TempDir dir;
  // A free port for the metrics listener.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  const std::string port = std::to_string(ntohs(address.sin_port));
  ::close(probe);

  ServerProcess apart(dir.path() / "data", {"--metrics-listen", "127.0.0.1:" + port});
  ASSERT_TRUE(apart.started());
  const std::string metrics_url = "http://127.0.0.1:" + port;
  EXPECT_EQ(request("GET", apart.url() + "/metrics").status, 404);
  const auto page = request("GET", metrics_url + "/metrics");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("# TYPE tarvex_http_requests_total counter"));
  EXPECT_EQ(request("GET", metrics_url + "/api/me").status, 404);
  EXPECT_EQ(apart.stop(), 0);

  // Without a listener of its own, a loopback peer is shown them on the main port.
  ServerProcess together(dir.path() / "data");
  ASSERT_TRUE(together.started());
  EXPECT_EQ(request("GET", together.url() + "/metrics").status, 200);
}

std::string integrity(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  std::string result = "cannot check";
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return result;
}

TEST(ServerData, SurvivesRestartsAndASecondProcessOnTheSameFolder) {
  TempDir dir;
  const auto data = dir.path() / "data";
  const auto token = make_session(data, "Keeper");
  ASSERT_TRUE(token);
  {
    ServerProcess server(data);
    ASSERT_TRUE(server.started());
    const auto renamed =
        request("PUT", server.url() + "/api/me/username", R"({"username":"Keeper2"})", *token);
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(server.stop(), 0);
  }
  ServerProcess one(data);
  ServerProcess two(data);
  ASSERT_TRUE(one.started() && two.started());
  for (const auto* server : {&one, &two}) {
    const auto me = json::parse(request("GET", server->url() + "/api/me", {}, *token).body);
    EXPECT_EQ(me["username"], "Keeper2");
  }
  // New accounts beside the running servers, then both processes writing at once.
  std::vector<std::string> sessions;
  for (int i = 0; i < 8; ++i) {
    const auto session = make_session(data, "Writer" + std::to_string(i));
    ASSERT_TRUE(session);
    sessions.push_back(*session);
  }
  std::vector<std::future<bool>> writers;
  for (int i = 0; i < 8; ++i) {
    writers.push_back(std::async(std::launch::async, [&, i] {
      const auto& server = i % 2 ? one : two;
      const auto answer = request("PUT", server.url() + "/api/me/username",
                                  json{{"username", "Renamed" + std::to_string(i)}}.dump(),
                                  sessions[static_cast<std::size_t>(i)]);
      return answer.status == 200;
    }));
  }
  for (auto& w : writers) EXPECT_TRUE(w.get());
  EXPECT_THAT(request("GET", one.url() + "/metrics").body, HasSubstr("tarvex_accounts 9"));
  EXPECT_EQ(one.stop(), 0);
  EXPECT_EQ(two.stop(), 0);
  EXPECT_EQ(integrity(data / "tarvex.db"), "ok");
}

}  // namespace
}  // namespace tarvex::testing
