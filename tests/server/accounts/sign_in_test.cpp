// Google sign-in against the real server process, with tokens minted by the test's own key and
// the keys served from a loopback address.
#include <openssl/hmac.h>

#include <future>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/base/codec.hpp"
#include "tests/client/online/loopback.hpp"
#include "tests/server/google_signer.hpp"
#include "tests/server/server_process.hpp"
#include "tests/server/test_database.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex::testing {
namespace {

using nlohmann::json;
constexpr std::string_view kProject = "tarvex-test";

class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    signer.serve_keys(keys);
    const auto database = TestDatabase::make(engine(), dir.path() / "data");
    ASSERT_TRUE(database) << database.error();
    std::vector<std::string> args = {"--firebase-project", std::string(kProject), "--google-keys",
                                     keys.url() + "/keys"};
    for (const auto& arg : database->args()) args.push_back(arg);
    server = std::make_unique<ServerProcess>(dir.path() / "data", args);
    ASSERT_TRUE(server->started());
  }

  virtual Engine engine() const { return Engine::Sqlite; }

  Answer sign_in(const std::string& token) const {
    return request("POST", server->url() + "/api/auth/google", json{{"id_token", token}}.dump());
  }

  long accounts() const {
    const auto page = request("GET", server->url() + "/metrics").body;
    const auto at = page.find("\ntarvex_accounts ");
    return at == std::string::npos ? -1 : std::stol(page.substr(at + 17));
  }

  TempDir dir;
  StubHttpServer keys;
  GoogleSigner signer;
  std::unique_ptr<ServerProcess> server;
};

std::string with_signature_of(const std::string& token, const std::string& other) {
  return token.substr(0, token.rfind('.')) + other.substr(other.rfind('.'));
}

TEST_F(SignIn, OnlyAFullyValidTokenMakesAnAccount) {
  const auto header = json{{"alg", "RS256"}, {"kid", signer.kid()}};
  const auto good = GoogleSigner::claims(kProject, "sub-1");
  const auto changed = [&](const char* key, json value) {
    auto claims = good;
    claims[key] = std::move(value);
    return claims;
  };
  const auto now = now_seconds();
  GoogleSigner impostor(signer.kid());

  const std::string unsigned_part =
      segment(json{{"alg", "HS256"}, {"kid", signer.kid()}}) + "." + segment(good);
  const std::string secret = signer.public_key_pem();
  unsigned char mac[32];
  unsigned int mac_size = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(unsigned_part.data()), unsigned_part.size(), mac,
       &mac_size);
  const std::string hs256 =
      unsigned_part + "." +
      server::base::base64url_encode(std::span<const std::uint8_t>(mac, mac_size));

  const struct {
    const char* name;
    std::string token;
  } refused[] = {
      {"wrong signature", impostor.sign(header, good)},
      {"alg none", with_signature_of(segment(json{{"alg", "none"}, {"kid", signer.kid()}}) + "." +
                                         segment(good) + ".x",
                                     signer.sign(header, good))},
      {"alg none, no signature", segment(json{{"alg", "none"}}) + "." + segment(good) + "."},
      {"HS256 keyed with the public key", hs256},
      {"unknown kid", signer.sign({{"alg", "RS256"}, {"kid", "someone-else"}}, good)},
      {"wrong aud", signer.sign(header, changed("aud", "other-project"))},
      {"wrong iss", signer.sign(header, changed("iss", "https://securetoken.google.com/other"))},
      {"expired", signer.sign(header, changed("exp", now - 61 - 5))},
      {"iat in the future", signer.sign(header, changed("iat", now + 300))},
      {"auth_time in the future", signer.sign(header, changed("auth_time", now + 300))},
      {"empty sub", signer.sign(header, changed("sub", ""))},
      {"sub too long", signer.sign(header, changed("sub", std::string(129, 's')))},
      {"malformed", "not.a-token"},
      {"garbage segments", "e30.e30.@@@"},
  };
  for (const auto& [name, token] : refused) {
    const auto answer = sign_in(token);
    EXPECT_EQ(answer.status, 401) << name;
    const auto body = json::parse(answer.body, nullptr, false);
    EXPECT_TRUE(body.is_object() && body["error"].is_string()) << name << ": " << answer.body;
  }
  EXPECT_EQ(accounts(), 0);

  const auto first = sign_in(signer.token(kProject, "sub-1"));
  ASSERT_EQ(first.status, 200) << first.body;
  const auto reply = json::parse(first.body);
  EXPECT_EQ(reply["session_token"].get<std::string>().size(), 43u);
  EXPECT_NE(reply["user"]["id"], "sub-1");
  EXPECT_TRUE(reply["user"]["username"].is_null());
  const auto again = json::parse(sign_in(signer.token(kProject, "sub-1")).body);
  EXPECT_EQ(again["user"]["id"], reply["user"]["id"]);
  EXPECT_NE(again["session_token"], reply["session_token"]);
  EXPECT_EQ(accounts(), 1);
  // One fetch served every lookup of the known key; each unknown kid was allowed one more.
  EXPECT_LE(keys.requests().size(), 2u);
}

// What the database must get right under concurrency, on each database.
class SignInOn : public SignIn, public ::testing::WithParamInterface<Engine> {
 protected:
  Engine engine() const override { return GetParam(); }
};

TEST_P(SignInOn, FiftyParallelSignInsForOneSubjectMakeOneAccount) {
  const std::string token = signer.token(kProject, "sub-crowd");
  std::vector<std::future<Answer>> calls;
  for (int i = 0; i < 50; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return sign_in(token); }));
  }
  std::set<std::string> ids;
  for (auto& call : calls) {
    const auto answer = call.get();
    ASSERT_EQ(answer.status, 200) << answer.body;
    ids.insert(json::parse(answer.body)["user"]["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(accounts(), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, SignInOn, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const auto& test) { return engine_name(test.param); });

}  // namespace
}  // namespace tarvex::testing
