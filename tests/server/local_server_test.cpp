// The local server the program starts for itself, with the real tarvex-server on a free
// loopback port: started when nothing answers, used and left alone when one already does,
// refused in words a player understands when another program holds the port, and stopped with
// the program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/online/local_server.hpp"
#include "tests/client/app/e2e_driver.hpp"
#include "tests/server/server_process.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex::testing {
namespace {

using namespace std::chrono_literals;
using online::Listener;
using online::LocalServer;
using online::LocalServerPlan;
using online::LocalServerState;
using ::testing::HasSubstr;

// A loopback socket on a port the system picked; listening or merely holding the port.
struct Socket {
  int fd = -1;
  std::uint16_t port = 0;
  explicit Socket(bool listening) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ADD_FAILURE() << "no loopback port to hold";
      return;
    }
    if (listening) ::listen(fd, 8);
    socklen_t size = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    port = ntohs(addr.sin_port);
  }
  ~Socket() { ::close(fd); }
};

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A port nothing listens on (picked by the system, then let go).
std::uint16_t free_port() {
  return Socket(false).port;
}

LocalServerPlan plan_for(const TempDir& dir, std::uint16_t port) {
  LocalServerPlan plan =
      LocalServerPlan::standard(server_exe().parent_path(), dir.path() / "tarvex-server");
  plan.port = port;
  // The local default's own arguments, but on the test's port and without bots, which this
  // server may not know.
  plan.args = {"--listen", fmt::format("127.0.0.1:{}", port), "--guest-sign-in", "--data",
               plan.data.string()};
  return plan;
}

LocalServerState settle(LocalServer& server, std::chrono::seconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto state = server.poll();
    if (state == LocalServerState::Ready || state == LocalServerState::Failed) return state;
    if (std::chrono::steady_clock::now() > deadline) return state;
    std::this_thread::sleep_for(10ms);
  }
}

TEST(LocalServer, TheDefaultPlanIsTheServerBesideTheProgramWithGuestsAndBots) {
  const auto plan = LocalServerPlan::standard("/opt/tarvex/bin", "/home/p/.local/share/srv");
  EXPECT_EQ(plan.program, "/opt/tarvex/bin/tarvex-server");
  EXPECT_EQ(plan.log, "/home/p/.local/share/srv/tarvex-server.log");
  EXPECT_EQ(plan.args, (std::vector<std::string>{"--listen", "127.0.0.1:7878", "--guest-sign-in",
                                                 "--bots", "--data", "/home/p/.local/share/srv",
                                                 "--quick-play-wait", "0"}));
  EXPECT_EQ(plan.listen_limit, 10s);
  EXPECT_EQ(plan.stop_limit, 5s);
}

TEST(LocalServer, StartsOneWhenNothingAnswersAndStopsItAfterwards) {
  TempDir dir;
  const auto plan = plan_for(dir, free_port());
  const std::string url = fmt::format("http://127.0.0.1:{}", plan.port);
  {
    LocalServer local = LocalServer::start(plan);
    ASSERT_EQ(settle(local), LocalServerState::Ready) << local.failure();
    EXPECT_TRUE(local.started_it());
    const auto offer = nlohmann::json::parse(request("GET", url + "/api/sign-in").body);
    EXPECT_EQ(offer["guest"], true);
    EXPECT_TRUE(std::filesystem::exists(plan.data / "tarvex.db"));
  }
  // Stopped cleanly by SIGTERM: its log ends without complaint and nothing answers any more.
  EXPECT_EQ(online::probe(plan.host, plan.port, 500ms), Listener::Nothing);
  EXPECT_THAT(read_all(plan.log), HasSubstr("listening on " + url));
}

TEST(LocalServer, AServerAlreadyAnsweringIsUsedAndLeftAlone) {
  TempDir dir;
  ServerProcess running(dir.path() / "data");
  ASSERT_TRUE(running.started());
  const auto plan = plan_for(dir, running.port());
  {
    LocalServer local = LocalServer::start(plan);
    ASSERT_EQ(settle(local), LocalServerState::Ready) << local.failure();
    EXPECT_FALSE(local.started_it());
  }
  EXPECT_EQ(request("GET", running.url() + "/healthz").body, "ok");
  EXPECT_FALSE(std::filesystem::exists(plan.log));
}

TEST(LocalServer, AnotherProgramOnThePortIsNamedAndNothingIsStarted) {
  TempDir dir;
  const Socket other(true);  // accepts connections, never says a word
  const auto plan = plan_for(dir, other.port);
  LocalServer local = LocalServer::start(plan);
  ASSERT_EQ(settle(local), LocalServerState::Failed);
  EXPECT_EQ(local.failure(), fmt::format("another program is using 127.0.0.1:{}; close it, or "
                                         "play on another server with --server URL",
                                         other.port));
  EXPECT_FALSE(std::filesystem::exists(plan.log));
}

TEST(LocalServer, AServerThatCannotStartSaysWhy) {
  TempDir dir;
  auto missing = plan_for(dir, free_port());
  missing.program = dir.path() / "nowhere" / "tarvex-server";
  LocalServer absent = LocalServer::start(missing);
  ASSERT_EQ(settle(absent), LocalServerState::Failed);
  EXPECT_EQ(absent.failure(), fmt::format("there is no tarvex-server beside the program ({})",
                                          missing.program.string()));

  auto refused = plan_for(dir, free_port());
  refused.args.push_back("--no-such-option");
  LocalServer stopped = LocalServer::start(refused);
  ASSERT_EQ(settle(stopped), LocalServerState::Failed);
  EXPECT_EQ(stopped.failure(), "it stopped: tarvex-server: unknown option --no-such-option");

  // A program that never listens is given up on after the limit, and stopped. (The pipe's
  // option, after the script, becomes the shell's own $0 and $1.)
  auto silent = plan_for(dir, free_port());
  silent.program = "/bin/sh";
  silent.args = {"-c", "exec sleep 30"};
  silent.listen_limit = 1s;
  const auto began = std::chrono::steady_clock::now();
  LocalServer slow = LocalServer::start(silent);
  ASSERT_EQ(settle(slow), LocalServerState::Failed);
  EXPECT_THAT(slow.failure(),
              HasSubstr(fmt::format("did not listen on 127.0.0.1:{} within 1 s", silent.port)));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
}

// The program on its local default, as if that were the test's port.
void plan_local_server(AppDriver& d, const LocalServerPlan& plan) {
  d.app().services.start_local_server = [plan] { return LocalServer::start(plan); };
  d.app().session.server = fmt::format("http://127.0.0.1:{}", plan.port);
  d.app().session.accounts = AccountClient(d.app().session.server);
}

TEST(LocalServerInTheApp, StartingItShowsOnTheSignInScreenUntilItsGuestsAreOffered) {
  AppDriver d(LaunchOptions{}, std::nullopt);
  if (!d.app().link.wants_local_server) GTEST_SKIP() << "this build's default server is not local";
  TempDir dir;
  plan_local_server(d, plan_for(dir, free_port()));
  ASSERT_TRUE(d.run_until([&] { return d.shows("Play as guest"); }, 20s));
  EXPECT_TRUE(d.saw("Starting the local server..."));
  EXPECT_TRUE(d.app().link.local_server->started_it());
}

TEST(LocalServerInTheApp, AnotherProgramOnThePortIsExplainedWhereThePlayerLooks) {
  const Socket other(true);
  TempDir dir, home;
  const SessionStore store{home.path() / "tarvex" / "session.json"};
  ASSERT_TRUE(store.save(LaunchOptions{}.server, "a-saved-session"));
  AppDriver d(LaunchOptions{}, store);
  if (!d.app().link.wants_local_server) GTEST_SKIP() << "this build's default server is not local";
  plan_local_server(d, plan_for(dir, other.port));
  ASSERT_TRUE(std::holds_alternative<screen::SigningIn>(d.app().screen));
  ASSERT_TRUE(d.run_until([&] {
    const auto* s = std::get_if<screen::SignIn>(&d.app().screen);
    return s && s->error;
  }));
  EXPECT_EQ(std::get<screen::SignIn>(d.app().screen).error,
            fmt::format("could not start the local server: another program is using "
                        "127.0.0.1:{}; close it, or play on another server with --server URL",
                        other.port));
  d.frame();
  EXPECT_TRUE(d.shows("Sign in with Google"));
}

}  // namespace
}  // namespace tarvex::testing
