/*
 * Drives a login server over real loopback sockets, compares its answers byte for byte and checks
 * which tokens it hands over. The fixture starts a fresh server for each test; the tests send raw
 * request text through exchange or a Client, then look in the server's token queue. Raw text lets
 * them send malformed and cut-short requests too. Several tests depend on timing, holding
 * connections open until the server closes them. The last ones compare thread counts around a
 * server's lifetime and check text trimming.
 */
#include "client/online/login.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/online/login_text.hpp"
#include "tests/client/online/loopback.hpp"

namespace tarvex {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::exchange;
using testing::Family;
using ::testing::HasSubstr;

// The answers are compared whole, so header order, spacing and the byte count in Content-Length
// must match the server's output exactly.
std::string answer(std::string_view status, std::string_view type, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n{}",
      status, type, body.size(), body);
}
const std::string kForbidden = answer("403 Forbidden", "text/plain", "forbidden");
const std::string kNotFound = answer("404 Not Found", "text/plain", "not found");
const std::string kSignedIn = answer("200 OK", "text/plain", "signed in");

std::string get(std::string_view target) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: localhost\r\n\r\n", target);
}
std::string post_token(std::string_view target, std::string_view body,
                       std::string_view length_header) {
  // The caller passes the whole length header line, so a test can leave it out, misstate it or
  // vary its spelling; nothing is computed from body.
  return fmt::format("POST {} HTTP/1.1\r\nHost: localhost\r\n{}\r\n\r\n{}", target, length_header,
                     body);
}

class SignInServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = LoginServer::start();
    // A fatal failure in SetUp keeps the test body from running, which is why the accessors below
    // dereference server_ without a check.
    ASSERT_TRUE(started.has_value()) << started.error();
    server_.emplace(std::move(*started));
  }
  std::uint16_t port() const { return server_->port; }
  const std::string& state() const { return server_->state; }
  // Does not wait. The tests call it once the answer has been read, so a token has to be queued
  // before the server finishes that answer.
  std::expected<std::string, RecvError> next_token() { return server_->tokens.try_recv(); }

  std::optional<LoginServer> server_;
};

TEST_F(SignInServer, StateIsARandomUuidV4WithoutHyphens) {
  // 12 + 1 + 3 + 1 + 15 gives 32 hex digits: the fixed 4 is the UUID version, and the digit from
  // 89ab carries the variant bits.
  EXPECT_TRUE(std::regex_match(state(), std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")))
      << state();
  auto other = LoginServer::start();
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->state, state());
  EXPECT_NE(other->port, port());
  EXPECT_EQ(server_->address(), fmt::format("http://localhost:{}/?state={}", port(), state()));
}

TEST_F(SignInServer, ShowsThePageOnlyWithTheRightState) {
  const std::string page = exchange(port(), get("/?state=" + state()));
  EXPECT_EQ(page, answer("200 OK", "text/html; charset=utf-8", login::page(state())));
  EXPECT_THAT(page, HasSubstr("/token?state=" + state()));
  // Another piece before the state piece is fine.
  EXPECT_EQ(exchange(port(), get("/?lang=en&state=" + state())), page);

  // Near misses around the right piece include one digit too many (33), one too few (31) and a key
  // that merely ends in "state".
  const std::string right = "state=" + state();
  const std::vector<std::string> targets = {"/",
                                            "/?state=0123456789abcdef0123456789abcdef",
                                            "/?" + right + "0",
                                            "/?" + right.substr(0, right.size() - 1),
                                            "/?x" + right,
                                            "/?state=",
                                            "/?" + right + "&"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    if (target.ends_with("&")) {  // a trailing empty piece does not spoil the match
      EXPECT_EQ(exchange(port(), get(target)), page);
    } else {
      EXPECT_EQ(exchange(port(), get(target)), kForbidden);
    }
  }
}

TEST_F(SignInServer, EverythingElseIsNotFound) {
  // The state is right in each request that carries one, so the 404 comes from the path, the
  // method or an unreadable request line.
  const std::string q = "?state=" + state();
  const std::vector<std::string> requests = {get("/index.html" + q),
                                             get("/token" + q),
                                             "PUT /" + q + " HTTP/1.1\r\n\r\n",
                                             "DELETE /token" + q + " HTTP/1.1\r\n\r\n",
                                             "HEAD /" + q + " HTTP/1.1\r\n\r\n",
                                             "garbage\r\n\r\n",
                                             ""};
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    EXPECT_EQ(exchange(port(), request), kNotFound);
  }
  EXPECT_EQ(next_token().error(), RecvError::Empty);
}

TEST_F(SignInServer, TokenPostDeliversTheTrimmedToken) {
  const std::string target = "/token?state=" + state();
  // Content-Length counts the raw body: "tok-1\n" is 6 bytes although the line break is trimmed
  // from the token. The next body is 1 + 5 + 2 = 8 bytes.
  EXPECT_EQ(exchange(port(), post_token(target, "tok-1\n", "Content-Length: 6")), kSignedIn);
  EXPECT_EQ(next_token().value(), "tok-1");
  // Header name in any case, a "+" sign and white space around the number.
  EXPECT_EQ(exchange(port(), post_token(target, " tok-2\r\n", "content-LENGTH:  +8 ")), kSignedIn);
  EXPECT_EQ(next_token().value(), "tok-2");
  // Bytes that are not UTF-8 arrive replaced rather than refused.
  EXPECT_EQ(exchange(port(), post_token(target,
                                        "a\xff"
                                        "b",
                                        "Content-Length: 3")),
            kSignedIn);
  // The lone 0xFF becomes U+FFFD, three bytes in UTF-8, so 3 bytes sent arrive as 5. The literals
  // are split because a "b" right after the escape would be read as another hex digit.
  EXPECT_EQ(next_token().value(),
            "a\xEF\xBF\xBD"
            "b");
  // The largest body that is taken.
  const std::string big(16384, 't');
  EXPECT_EQ(exchange(port(), post_token(target, big, "Content-Length: 16384")), kSignedIn);
  EXPECT_EQ(next_token().value(), big);
  EXPECT_EQ(next_token().error(), RecvError::Empty);
}

TEST_F(SignInServer, TokenPostsWithoutAUsableLengthOrStateAreForbidden) {
  const std::string target = "/token?state=" + state();
  struct Case {
    const char* name;
    std::string request;
  };
  // Each row spoils one thing in an otherwise good post. 16385 is one byte past the largest
  // accepted body, and the length made of nines does not fit in 64 bits. A minus sign is refused
  // although a plus sign is accepted.
  const Case cases[] = {
      {"no length", post_token(target, "tok", "X-Other: 1")},
      {"zero length", post_token(target, "tok", "Content-Length: 0")},
      {"length not a number", post_token(target, "tok", "Content-Length: 3x")},
      {"negative length", post_token(target, "tok", "Content-Length: -3")},
      {"oversized length", post_token(target, std::string(16385, 't'), "Content-Length: 16385")},
      {"huge length", post_token(target, "tok", "Content-Length: 99999999999999999999999")},
      {"wrong state",
       post_token("/token?state=" + std::string(32, '0'), "tok", "Content-Length: 3")},
      {"no state", post_token("/token", "tok", "Content-Length: 3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchange(port(), c.request), kForbidden);
  }
  EXPECT_EQ(next_token().error(), RecvError::Empty);
}

TEST_F(SignInServer, BrokenRequestsEndOnlyTheirConnection) {
  // A body cut short, and a head far too long for any browser: no answer, nothing delivered.
  EXPECT_EQ(exchange(port(),
                     "POST /token?state=" + state() + " HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"),
            "");
  EXPECT_EQ(exchange(port(), "GET /?state=" + state() +
                                 " HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n"),
            "");
  // A byte that is not UTF-8 ends the connection when it is in the head, while in a token body it
  // is replaced.
  EXPECT_EQ(exchange(port(), "GET /?state=\xff HTTP/1.1\r\n\r\n"), "");
  EXPECT_EQ(next_token().error(), RecvError::Empty);
  EXPECT_EQ(exchange(port(), get("/nothing")), kNotFound);
}

TEST_F(SignInServer, ServesIPv6LoopbackOnTheSamePort) {
  if (!Client(port(), Family::V6).connected()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  EXPECT_EQ(exchange(port(), post_token("/token?state=" + state(), "v6", "Content-Length: 2"),
                     Family::V6),
            kSignedIn);
  EXPECT_EQ(next_token().value(), "v6");
}

TEST_F(SignInServer, IdleConnectionsHoldBackNobody) {
  // Browsers open speculative connections that send nothing; the page must not wait for them.
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 10; ++i) {
    idle.push_back(std::make_unique<Client>(port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  EXPECT_EQ(exchange(port(), get("/?state=" + state())),
            answer("200 OK", "text/html; charset=utf-8", login::page(state())));
  // Served while every idle connection was still open, so not after them.
  for (const auto& client : idle) EXPECT_FALSE(client->closed_by_peer(0));
  // Each silent one is then closed without a word once its time is up.
  EXPECT_EQ(idle.front()->read_all(15000), "");
  // read_all also returns an empty string on a timeout, so this call is the one that shows a close
  // took place.
  EXPECT_TRUE(idle.back()->closed_by_peer(15000));
}

TEST_F(SignInServer, TricklingClientIsDroppedAtItsDeadline) {
  // One byte every quarter second would take over 15 s to finish this request; every byte
  // arrives well within any per-read limit, so only a deadline counted from accept ends it.
  const std::string request = get("/?state=" + state());
  Client slow(port());
  ASSERT_TRUE(slow.connected());
  std::size_t sent = 0;
  // closed_by_peer(250) is both the pause between bytes and the check for the close. The request
  // is 74 bytes, so sending all of it would need 74 x 0.25 = 18.5 s.
  while (sent < request.size() && !slow.closed_by_peer(250)) {
    slow.send(request.substr(sent++, 1));
  }
  EXPECT_LT(sent, request.size()) << "the whole request went through";
}

TEST_F(SignInServer, ConnectionsBeyondTheBoundAreRefusedAtOnce) {
  std::vector<std::unique_ptr<Client>> held;
  for (std::size_t i = 0; i < login::kMaxConnections; ++i) {
    held.push_back(std::make_unique<Client>(port()));
    held.back()->send("GET /");  // half a request: each holds its slot
  }
  Client refused(port());
  // The system can complete the TCP handshake before the server accepts, so a refused client still
  // connects and sees the refusal as a close.
  ASSERT_TRUE(refused.connected());
  EXPECT_TRUE(refused.closed_by_peer(3000));
  EXPECT_FALSE(held.back()->closed_by_peer(0));

  // A slot that frees up is taken by the next connection.
  held.pop_back();
  std::string page;
  // The server notices the closed client in its own time, so an early try may still be turned away
  // with an empty answer. 50 tries with 100 ms pauses allow about 5 s for that.
  for (int attempt = 0; attempt < 50 && page.empty(); ++attempt) {
    page = exchange(port(), get("/?state=" + state()));
    if (page.empty()) std::this_thread::sleep_for(100ms);
  }
  EXPECT_THAT(page, HasSubstr("200 OK"));
}

#ifdef __linux__
std::size_t thread_count() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  // Linux lists one directory entry per live thread there, and directory_iterator skips "." and
  // "..", so the distance is the thread count.
  return static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

TEST(SignInServerDrop, LeavesNoServingThreadEvenMidRequest) {
  // A sanitizer's runtime may start a helper thread of its own with the first thread; let it.
  std::thread([] {}).join();
  const std::size_t before = thread_count();
  std::uint16_t port = 0;
  {
    auto server = LoginServer::start();
    ASSERT_TRUE(server.has_value());
    port = server->port;
    EXPECT_GT(thread_count(), before);
    // One thread is held by a client that has sent half a request.
    Client slow(port);
    slow.send("GET /?state=");
    std::this_thread::sleep_for(50ms);
    Client waiting_v6(port, Family::V6);
  }
  // Read right after the server's destructor, so a serving thread that was still running would
  // make the count too high.
  EXPECT_EQ(thread_count(), before);
  EXPECT_FALSE(Client(port).connected());
}
#endif

TEST(LoginText, Trimming) {
  // The outer bytes include U+3000 and U+00A0, multi-byte spaces that a plain ASCII trim would
  // miss; the space inside the token stays.
  EXPECT_EQ(login::trim_whitespace("\xE3\x80\x80 \t tok en\r\n\xC2\xA0"), "tok en");
  EXPECT_EQ(login::trim_whitespace(" \n "), "");
}

}  // namespace
}  // namespace tarvex
