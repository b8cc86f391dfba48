/*
 * Runs AccountClient against a loopback HTTP server and checks both directions: how each prepared
 * response becomes a value or an AccountError, and what the client puts on the wire. A test sets
 * the response with answer_with, makes the call, then compares the result or reads the recorded
 * requests; one prepared response serves repeated calls until it is replaced. The BackendSpawn
 * tests cover account::spawn, which runs a callable on a thread of its own and delivers the
 * outcome through a receiver.
 */
#include "client/online/account_client.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/client/online/loopback.hpp"

namespace tarvex {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::StubHttpServer;

// One row of the me() table: a raw HTTP response and the outcome it must produce. The struct holds
// whole results, so success and error rows share one array and one loop.
struct MeCase {
  const char* name;
  std::string response;
  std::expected<Player, AccountError> want;  // for "unexpected reply: " only the prefix counts
};

// Returns the expected type instead of a plain Player, so table rows can name it beside
// rejected().
std::expected<Player, AccountError> player(std::string id, std::optional<std::string> name) {
  return Player{std::move(id), std::move(name)};
}
// Yields std::unexpected, which converts to the error side of MeCase::want.
std::unexpected<AccountError> rejected(std::string text) {
  return std::unexpected(AccountError::rejected(std::move(text)));
}

// A player object padded to exactly `size` bytes.
std::string padded_player(std::size_t size) {
  const std::string head = R"({"id":"p1","pad":")";
  // The head is 18 characters and the closing quote and brace are 2, so a size of 100 gets 80
  // fillers. The size must be at least 20, because a smaller one would wrap the unsigned
  // subtraction.
  return head + std::string(size - head.size() - 2, 'x') + R"("})";
}

TEST(AccountClient, MeReadsEveryKindOfAnswer) {
  using R = StubHttpServer;
  // Doubles as a marker: a row whose expected detail is exactly this prefix is compared by prefix
  // in the loop below, since the rest is the parser's own wording.
  const std::string unexpected = "unexpected reply: ";
  // Taken from the client's constant, so the rows at cap and cap + 1 stay on both sides of the
  // limit if it changes.
  const std::size_t cap = account::kMaxAnswerBytes;
  const MeCase cases[] = {
      {"named player", R::response("200 OK", R"({"id":"p1","username":"ace"})"),
       player("p1", "ace")},
      {"null name", R::response("200 OK", R"({"id":"p1","username":null})"), player("p1", {})},
      {"missing name, unknown keys", R::response("200 OK", R"({"id":"p1","rank":3})"),
       player("p1", {})},
      {"numeric id", R::response("200 OK", R"({"id":7})"), rejected(unexpected)},
      {"empty 200", R::response("200 OK", ""), rejected(unexpected)},
      {"non-JSON 200", R::response("200 OK", "<html>", "text/html"), rejected(unexpected)},
      {"201 is success", R::response("201 Created", R"({"id":"p2"})"), player("p2", {})},
      {"401 with message", R::response("401 Unauthorized", R"({"error":"expired"})"),
       std::unexpected(AccountError::unauthorized())},
      {"401 with HTML", R::response("401 Unauthorized", "<h1>no</h1>", "text/html"),
       std::unexpected(AccountError::unauthorized())},
      {"403 with message", R::response("403 Forbidden", R"({"error":"name taken"})"),
       rejected("name taken")},
      {"403 with numeric error", R::response("403 Forbidden", R"({"error":5})"),
       rejected("the server answered 403 Forbidden")},
      {"403 with blank error", R::response("403 Forbidden", R"({"error":" "})"),
       rejected("the server answered 403 Forbidden")},
      // The status line's own phrase is not used: HTTP/2 has none, so the standard one is.
      {"500 with HTML", R::response("500 Oops", "<html>boom</html>", "text/html"),
       rejected("the server answered 500 Internal Server Error")},
      {"404 empty", R::response("404 Not Found", ""),
       rejected("the server answered 404 Not Found")},
      {"unknown status", R::response("599 Whatever", "{}"), rejected("the server answered 599")},
      // Answers are read up to 1 MiB and no further, whatever the status says.
      {"answer at the cap", R::response("200 OK", padded_player(cap)), player("p1", {})},
      {"answer past the cap", R::response("200 OK", padded_player(cap + 1)),
       rejected("the server's answer is larger than 1 MiB")},
      {"huge error answer", R::response("500 Oops", std::string(8 * cap, 'x')),
       rejected("the server's answer is larger than 1 MiB")},
      {"huge 401", R::response("401 Unauthorized", std::string(2 * cap, 'x')),
       std::unexpected(AccountError::unauthorized())},
  };
  // One server and one client serve all rows, so a row must set its response before calling me().
  StubHttpServer server;
  const AccountClient accounts(server.url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.answer_with(c.response);
    const auto got = accounts.me("session-1");
    // Three kinds of row: a player to compare whole, a parse failure known by its prefix, and an
    // error to compare whole.
    if (c.want.has_value()) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(*got, *c.want);
    } else if (c.want.error().detail == unexpected) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, AccountError::Kind::Rejected);
      EXPECT_THAT(got.error().text(), StartsWith(unexpected));
      // The prefix alone is not enough; some cause has to follow it.
      EXPECT_GT(got.error().text().size(), unexpected.size());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.want.error());
    }
  }
}

// A rejection shows its detail unchanged, while a transport failure wraps it, so "timeout" ends up
// inside the parentheses. The last check goes through fmt::format and therefore covers the
// formatter too.
TEST(AccountClient, DisplayTexts) {
  EXPECT_EQ(AccountError::unauthorized().text(), "please sign in again");
  EXPECT_EQ(AccountError::rejected("name taken").text(), "name taken");
  EXPECT_EQ(fmt::format("{}", AccountError::unreachable("timeout")),
            "cannot reach the server (timeout)");
}

TEST(AccountClient, SignInNeedsASessionAndAPlayer) {
  using R = StubHttpServer;
  StubHttpServer server;
  const AccountClient accounts(server.url());

  server.answer_with(R::response("200 OK", R"({"session_token":"s-1","user":{"id":"p1"}})"));
  const auto ok = accounts.sign_in("google-token");
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ(ok->session_token, "s-1");
  EXPECT_EQ(ok->player, (Player{"p1", std::nullopt}));

  // All of these arrive with status 200 but lack a usable session: the key is missing, has the
  // wrong type, or there is no object to hold it. The array has no player either, yet the session
  // is what gets reported, so that check decides first.
  for (const char* body :
       {R"({"user":{"id":"p1"}})", R"({"session_token":5,"user":{"id":"p1"}})", "[]", ""}) {
    SCOPED_TRACE(body);
    server.answer_with(R::response("200 OK", body));
    const auto got = accounts.sign_in("google-token");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), AccountError::rejected("the server sent no session"));
  }

  // With a session present, the missing player is reported as a malformed reply, not as a missing
  // session.
  server.answer_with(R::response("200 OK", R"({"session_token":"s-1"})"));
  const auto no_user = accounts.sign_in("google-token");
  ASSERT_FALSE(no_user.has_value());
  EXPECT_THAT(no_user.error().text(), StartsWith("unexpected reply: "));

  // A 401 must keep its own kind here, because it asks the user to sign in again.
  server.answer_with(R::response("401 Unauthorized", ""));
  EXPECT_EQ(accounts.sign_in("google-token").error(), AccountError::unauthorized());
}

TEST(AccountClient, SendsTheDocumentedRequests) {
  StubHttpServer server;
  // Trailing slashes on the setting must not double the "/" before "api".
  const AccountClient accounts(server.url() + "//");
  // The base equals the server's address with both added slashes removed.
  EXPECT_EQ(accounts.base(), server.url());

  server.answer_with(
      StubHttpServer::response("200 OK", R"({"session_token":"s","user":{"id":"p"}})"));
  // The quote inside the token makes the body check below prove that JSON escaping is applied.
  ASSERT_TRUE(accounts.sign_in("g\"tok").has_value());
  // This one response answers both me() and pick_username(), as both expect a player.
  server.answer_with(StubHttpServer::response("200 OK", R"({"id":"p","username":"zoë"})"));
  ASSERT_TRUE(accounts.me("s-1").has_value());
  ASSERT_TRUE(accounts.pick_username("s-1", "zoë").has_value());

  const auto requests = server.requests();
  // Guards the indexing that follows; the recorded order is the order of the calls above.
  ASSERT_EQ(requests.size(), 3u);
  const auto& sign_in = requests[0];
  EXPECT_EQ(sign_in.method, "POST");
  EXPECT_EQ(sign_in.target, "/api/auth/google");
  EXPECT_EQ(sign_in.headers.at("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(sign_in.body, R"({"id_token":"g\"tok"})");
  // Signing in happens before there is a session, so no bearer header may be sent.
  EXPECT_EQ(sign_in.headers.count("authorization"), 0u);

  const auto& me = requests[1];
  EXPECT_EQ(me.method, "GET");
  EXPECT_EQ(me.target, "/api/me");
  EXPECT_EQ(me.headers.at("authorization"), "Bearer s-1");
  EXPECT_EQ(me.body, "");

  const auto& pick = requests[2];
  EXPECT_EQ(pick.method, "PUT");
  EXPECT_EQ(pick.target, "/api/me/username");
  EXPECT_EQ(pick.headers.at("authorization"), "Bearer s-1");
  EXPECT_EQ(pick.headers.at("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(pick.body, "{\"username\":\"zo\xC3\xAB\"}");
}

TEST(AccountClient, ASignInOfferIsReadAndItsConfigurationMadeSafeForThePage) {
  using nlohmann::json;
  // A null provider reads like an absent one, and the guest flag is carried over independently.
  EXPECT_EQ(account::parse_sign_in_offer(json{{"google", nullptr}, {"guest", true}}),
            (SignInOffer{std::nullopt, true}));
  EXPECT_EQ(account::parse_sign_in_offer(json::object()), SignInOffer{});
  // A provider of the wrong type fails the whole offer instead of counting as absent.
  EXPECT_FALSE(account::parse_sign_in_offer(json{{"google", 7}}));
  EXPECT_FALSE(account::parse_sign_in_offer(json::array()));

  // A hostile server cannot end the page's script or add markup: only strings pass, and the
  // characters that could do either are escapes.
  const auto offer = account::parse_sign_in_offer(
      json{{"google", {{"apiKey", "</script><script>steal()</script>"}, {"appId", {1, 2}}}}});
  ASSERT_TRUE(offer && offer->google);
  EXPECT_EQ(*offer->google,
            R"({"apiKey":"\u003c/script\u003e\u003cscript\u003esteal()\u003c/script\u003e"})");
  // Parsing the text gives back the original string, so escaping changes the spelling and not the
  // value.
  EXPECT_EQ(json::parse(*offer->google)["apiKey"], "</script><script>steal()</script>");
}

TEST(AccountClient, TokenWithALineBreakIsNeverSentAsAHeader) {
  StubHttpServer server;
  const AccountClient accounts(server.url());
  // A carriage return and line feed would end the Authorization header and start another. The call
  // fails as Unreachable, and the empty request list shows that nothing was sent.
  const auto got = accounts.me("s-1\r\nX-Evil: 1");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, AccountError::Kind::Unreachable);
  EXPECT_TRUE(server.requests().empty());
}

TEST(AccountClient, NoServerListening) {
  testing::ClosedPort closed;
  const AccountClient accounts(fmt::format("http://127.0.0.1:{}/", closed.port()));
  // sign_in() returns a different value type than me(), so results are reduced to their optional
  // error to fit one loop.
  auto error_of = [](const auto& result) {
    return result.has_value() ? std::nullopt : std::optional<AccountError>(result.error());
  };
  for (const auto& got : {error_of(accounts.sign_in("g")), error_of(accounts.me("s")),
                          error_of(accounts.pick_username("s", "ace"))}) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->kind, AccountError::Kind::Unreachable);
    const std::string text = got->text();
    EXPECT_THAT(text, StartsWith("cannot reach the server ("));
    EXPECT_EQ(text.back(), ')');
    EXPECT_GT(got->detail.size(), 0u);
  }
}

TEST(BackendSpawn, DeliversOneResultWithoutBlockingTheCaller) {
  StubHttpServer server;
  server.answer_with(StubHttpServer::response("200 OK", R"({"id":"p1"})"));
  // The closure owns its client, so the worker does not depend on a local of the test.
  auto rx = account::spawn([accounts = AccountClient(server.url())] { return accounts.me("s"); });
  const auto got = rx.recv_for(std::chrono::seconds(15));
  ASSERT_TRUE(got.has_value());
  // There are two layers: the outer one says whether the channel delivered, the inner one whether
  // the request succeeded.
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->id, "p1");
  // One result, then the thread is gone.
  EXPECT_EQ(rx.recv_for(std::chrono::seconds(5)).error(), RecvError::Disconnected);
}

TEST(BackendSpawn, ADroppedReceiverDiscardsTheResult) {
  // release holds the worker back until the receiver is gone, and made tells the test that the
  // value exists.
  std::promise<void> release;
  std::promise<void> made;
  std::weak_ptr<int> result;
  {
    auto rx = account::spawn([gate = release.get_future().share(), &made, &result] {
      gate.wait();
      auto value = std::make_shared<int>(42);
      result = value;
      // Set after the weak pointer is assigned, so the test thread may read it once the wait
      // returns.
      made.set_value();
      return value;
    });
    // Empty, not Disconnected: the worker is still waiting at the gate.
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  }  // the screen that waited is gone before the answer comes
  release.set_value();
  // Without this wait, a weak pointer not yet assigned would already count as expired and the
  // check would prove nothing.
  made.get_future().wait();
  // The late result is destroyed by the finished thread instead of sitting in a queue.
  for (int i = 0; i < 500 && !result.expired(); ++i) {
    // Polls for up to 500 times 10 ms, about 5 seconds, because the worker destroys the value at a
    // moment the test cannot observe.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(result.expired());
}

}  // namespace
}  // namespace tarvex
