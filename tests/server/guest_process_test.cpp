// Sign-in settings and guest sign-in on the real server process: the routes with the options on
// and off, the limit on new guests from one address, and the start-up check of the web
// configuration.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/accounts/accounts.hpp"
#include "tests/process.hpp"
#include "tests/server/server_process.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// The tests share this configuration. It is written to disk for the server to load, and also
// compared with what /api/sign-in answers, so the server has to pass all four fields on unchanged.
// Its projectId, tarvex-lan, is also the value the start-up test sets against --firebase-project.
const json kWebConfig = {{"apiKey", "key-1"},
                         {"authDomain", "tarvex-lan.firebaseapp.com"},
                         {"projectId", "tarvex-lan"},
                         {"appId", "1:2:web:3"}};

// A body that is no JSON becomes a discarded value instead of a parse exception. Such a value
// equals nothing, so the whole-body comparisons fail as ordinary expectations; indexing into it
// still throws.
json body_of(const Answer& answer) {
  return json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
}

TEST(SignInSettings, OffByDefaultAndGuestSignInRefused) {
  TempDir dir;
  ServerProcess server(dir.path() / "data");
  ASSERT_TRUE(server.started());
  const auto settings = request("GET", server.url() + "/api/sign-in");
  EXPECT_EQ(settings.status, 200);
  EXPECT_EQ(body_of(settings), (json{{"google", nullptr}, {"guest", false}}));

  const auto guest = request("POST", server.url() + "/api/auth/guest", "{}");
  EXPECT_EQ(guest.status, 403);
  EXPECT_EQ(body_of(guest)["error"], server::accounts::kGuestsOff);
  EXPECT_EQ(request("POST", server.url() + "/api/sign-in", "{}").status, 405);
}

TEST(SignInSettings, AGuestSignsInLikeAGooglePlayerAndPicksAName) {
  TempDir dir;
  const auto config = dir.write("web.json", kWebConfig.dump());
  // Nothing in this test sends a Google token, so the key address only has to be accepted at
  // start-up; no keys are served there.
  ServerProcess server(dir.path() / "data",
                       {"--guest-sign-in", "--firebase-web-config", config.string(),
                        "--google-keys", "http://127.0.0.1:9/keys"});
  ASSERT_TRUE(server.started());
  EXPECT_EQ(body_of(request("GET", server.url() + "/api/sign-in")),
            (json{{"google", kWebConfig}, {"guest", true}}));

  const auto answer = request("POST", server.url() + "/api/auth/guest", "{}");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const json signed_in = body_of(answer);
  // A missing session_token turns into an empty string, which the size check then reports.
  const std::string token = signed_in.value("session_token", "");
  EXPECT_EQ(token.size(), 43u);
  EXPECT_TRUE(signed_in["user"]["id"].is_string());
  EXPECT_TRUE(signed_in["user"]["username"].is_null());

  // Reading the account back with the new token shows that the token belongs to the guest just
  // made.
  EXPECT_EQ(body_of(request("GET", server.url() + "/api/me", {}, token)), signed_in["user"]);
  const auto named =
      request("PUT", server.url() + "/api/me/username", R"({"username":"Wanderer"})", token);
  EXPECT_EQ(named.status, 200);
  EXPECT_EQ(body_of(named)["username"], "Wanderer");

  // The route wants a JSON object even though an empty one will do: no body, an array and a
  // cut-off object are each refused.
  for (const char* bad : {"", "[]", "{"}) {
    EXPECT_EQ(request("POST", server.url() + "/api/auth/guest", bad).status, 400) << bad;
  }
}

TEST(SignInSettings, TenNewGuestsAMinuteFromOneAddress) {
  TempDir dir;
  ServerProcess server(dir.path() / "data", {"--guest-sign-in"});
  ASSERT_TRUE(server.started());
  // Ten fit in a minute, the eleventh does not.
  std::vector<long> statuses;
  for (int i = 0; i < 10; ++i) {
    statuses.push_back(request("POST", server.url() + "/api/auth/guest", "{}").status);
  }
  EXPECT_TRUE(std::all_of(statuses.begin(), statuses.end(), [](long s) { return s == 200; }));
  const auto refused = request("POST", server.url() + "/api/auth/guest", "{}");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(body_of(refused)["error"], server::accounts::kTooManyGuests);
  // Refusals make no accounts, and the rest of the API is not limited.
  const auto metrics = request("GET", server.url() + "/metrics").body;
  EXPECT_THAT(metrics, HasSubstr("tarvex_accounts 10\n"));
  EXPECT_THAT(metrics, HasSubstr(R"(tarvex_guest_sign_ins_total{result="limited"} 1)"));
}

TEST(SignInSettings, AWebConfigurationIsCheckedAtStartUp) {
  TempDir dir;
  const auto other = dir.write("other.json", json(kWebConfig).dump());
  const auto broken = dir.write("broken.json", R"({"apiKey":"k","projectId":"tarvex-lan"})");
  // dump() escapes the line break, so the file itself is valid JSON; the break appears only once
  // the server has parsed projectId.
  const auto odd = dir.write("odd.json", [] {
    json config = kWebConfig;
    config["projectId"] = "two\nlines";
    return config.dump();
  }());
  // Each entry pairs the extra arguments with the texts the error message must contain, so that
  // the user learns which project or file is at fault.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> named;
  } refused[] = {
      {{"--firebase-project", "tarvex-prod", "--firebase-web-config", other.string()},
       {"tarvex-prod", "tarvex-lan"}},
      {{"--firebase-web-config", broken.string()}, {broken.string()}},
      {{"--firebase-web-config", odd.string()}, {odd.string()}},
      {{"--firebase-web-config", (dir.path() / "missing.json").string()}, {"missing.json"}},
  };
  for (const auto& c : refused) {
    std::vector<std::string> argv = {server_exe().string(), "--listen", "127.0.0.1:0", "--data",
                                     (dir.path() / "data").string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult result = run_process(argv, dir.path());
    EXPECT_EQ(result.status, 1) << result.err;
    // One error, one line. For odd.json, printing the parsed projectId as it stands would add a
    // second line break and fail here.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    for (const auto& name : c.named) EXPECT_THAT(result.err, HasSubstr(name));
  }

  // The same project on both is fine.
  ServerProcess server(dir.path() / "data",
                       {"--firebase-project", "tarvex-lan", "--firebase-web-config", other.string(),
                        "--google-keys", "http://127.0.0.1:9/keys"});
  EXPECT_TRUE(server.started());
}

}  // namespace
}  // namespace tarvex::testing
