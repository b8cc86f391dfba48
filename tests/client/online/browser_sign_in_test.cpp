// The sign-in page in a real browser: headless Chromium opens the sign-in address of a running
// LoginServer, the Firebase SDK is replaced by a local stub, the button is clicked and the token
// has to come out of the server's channel.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/online/login.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the driver
// inherits the test's environment.
extern char** environ;

namespace tarvex {
namespace {

using namespace std::chrono_literals;

// A configured path wins even when nothing is there; SetUp then skips instead of trying the
// default.
const char* chromium_path() {
  const char* configured = std::getenv("TARVEX_CHROMIUM");
  return configured != nullptr ? configured : "/usr/bin/chromium";
}

// Returns an absolute path because posix_spawn, unlike posix_spawnp, does not search PATH. An
// empty result makes SetUp fail.
std::string find_node() {
  for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node", "/opt/homebrew/bin/node"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

// An exit code of -1 stands for a driver that never started as well as one ended by a signal.
struct DriverRun {
  int exit_code = -1;
  std::string output;
};

// Runs the page driver and collects what it prints; its own 30-second limit bounds the wait.
DriverRun drive(const std::string& node, const std::string& address, const char* mode,
                const std::string& token) {
  const std::string script =
      std::string(TARVEX_SOURCE_DIR) + "/tests/client/online/browser/drive_sign_in.mjs";
  std::vector<std::string> args = {node, script, address, mode, token};
  if (const char* shot = std::getenv("TARVEX_SIGN_IN_SCREENSHOT")) args.emplace_back(shot);
  // argv points into the strings of args, so args must not grow or change once this is filled;
  // that is why the optional screenshot path is added before.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // The argument array must end with a null pointer.
  argv.push_back(nullptr);

  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard output becomes the pipe's write end, and the read end, which belongs to
  // the parent, is closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, node.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  DriverRun run;
  if (rc != 0) {
    ::close(out[0]);
    return run;
  }
  char chunk[4096];
  ssize_t n = 0;
  // The read returns 0 once no write end is open, which is why the parent closed its own copy
  // above. Draining the pipe before waitpid matters too: a driver with more output than the pipe
  // holds would otherwise block and never exit.
  while ((n = ::read(out[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) run.output.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  // A signal can interrupt the wait, so it is repeated until the child is reaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class BrowserSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing browser skips the test, while a missing node further down fails it.
    if (::access(chromium_path(), X_OK) != 0) {
      GTEST_SKIP() << "no Chromium at " << chromium_path()
                   << ": the sign-in page needs a browser (install Debian's chromium, or set "
                      "TARVEX_CHROMIUM)";
    }
    node_ = find_node();
    ASSERT_FALSE(node_.empty()) << "node is needed to drive the browser (Debian's nodejs)";
    auto started = LoginServer::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    server_.emplace(std::move(*started));
  }

  // Failures are recorded without ending the test, and unusable output becomes an empty object, so
  // the callers' page.value() lookups fall back to defaults instead of throwing.
  nlohmann::json run(const char* mode, const std::string& token) {
    const DriverRun result = drive(node_, server_->address(), mode, token);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    auto parsed = nlohmann::json::parse(result.output, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << result.output;
    return parsed.is_object() ? parsed : nlohmann::json::object();
  }

  std::string node_;
  std::optional<LoginServer> server_;
};

TEST_F(BrowserSignIn, ClickingTheButtonHandsTheTokenToTheGame) {
  const std::string token = "eyJhbGciOiJSUzI1NiJ9.stub-google-id-token.sig";
  const auto page = run("ok", token);
  EXPECT_EQ(page.value("status", ""), "Signed in. You can close this tab and go back to the game.");
  // The default is the opposite of the expected value, so a key missing from the report fails the
  // check.
  EXPECT_EQ(page.value("buttonShown", true), false);
  EXPECT_EQ(page.value("blocked", nlohmann::json::array()), nlohmann::json::array());
  // The deployment's Firebase configuration reached initializeApp as an object.
  ASSERT_TRUE(page.contains("config"));
  EXPECT_TRUE(page["config"].is_object() && page["config"].contains("apiKey")) << page.dump();

  const auto received = server_->tokens.recv_for(5s);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(*received, token);
  // One click must hand over exactly one token.
  EXPECT_EQ(server_->tokens.try_recv().error(), RecvError::Empty);
}

// After a failure the page shows the reason, the button is visible and enabled again, and nothing
// has entered the token channel.
TEST_F(BrowserSignIn, AFailedGoogleSignInIsShownAndCanBeRetried) {
  const auto page = run("fail", "unused");
  EXPECT_EQ(page.value("status", ""),
            "Sign-in did not finish: Firebase: Error (auth/popup-closed-by-user).");
  EXPECT_EQ(page.value("buttonShown", false), true);
  EXPECT_EQ(page.value("buttonDisabled", true), false);
  EXPECT_EQ(server_->tokens.try_recv().error(), RecvError::Empty);
}

}  // namespace
}  // namespace tarvex
