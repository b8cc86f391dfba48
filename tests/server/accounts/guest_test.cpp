// Guest accounts inside the account API, with its clock in the test's hands: the sweep that
// removes a guest whose sessions have all expired, and the per-address limit on new guests.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/accounts/accounts.hpp"
#include "tests/server/test_database.hpp"

namespace tarvex::testing {
namespace {

using nlohmann::json;
using server::base::HttpRequest;
using server::base::Method;

class Guests : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = engine() == Engine::Sqlite
                     ? server::store::open_store(server::store::SqliteFile{":memory:"})
                     : open_postgres();
    ASSERT_TRUE(store) << store.error();
    store_ = std::move(*store);
    server::accounts::declare_account_metrics(metrics_);
    accounts_ = std::make_unique<server::accounts::Accounts>(*store_, keys_, "", metrics_,
                                                             [this] { return now_; });
    accounts_->offer(server::accounts::SignInOffer{std::nullopt, true});
  }

  virtual Engine engine() const { return Engine::Sqlite; }

  std::expected<std::unique_ptr<server::store::Store>, std::string> open_postgres() const {
    const auto database = TestDatabase::make(Engine::Postgres, {});
    if (!database) return std::unexpected(database.error());
    return server::store::open_store(database->location());
  }

  server::base::HttpResponse call(Method method, std::string target, std::string body = {},
                                  std::string token = {}, std::string peer = "192.0.2.7") {
    return accounts_->handle(HttpRequest{method, std::move(target),
                                         token.empty() ? "" : "Bearer " + token, std::move(body),
                                         std::move(peer)});
  }

  // A new guest named `name`; its session token.
  std::string named_guest(const std::string& name) {
    const auto guest = call(Method::Post, "/api/auth/guest", "{}");
    EXPECT_EQ(guest.status, 200u) << guest.body;
    const std::string token = json::parse(guest.body)["session_token"];
    EXPECT_EQ(call(Method::Put, "/api/me/username", json{{"username", name}}.dump(), token).status,
              200u);
    return token;
  }

  std::int64_t now_ = server::store::unix_now();
  std::unique_ptr<server::store::Store> store_;
  server::accounts::GoogleKeys keys_{""};
  server::base::Metrics metrics_;
  std::unique_ptr<server::accounts::Accounts> accounts_;
};

// The account rules that live in the database, on each database.
class GuestsOn : public Guests, public ::testing::WithParamInterface<Engine> {
 protected:
  Engine engine() const override { return GetParam(); }
};

TEST_P(GuestsOn, AGuestWhoseSessionsExpiredGoesWithItsName) {
  const std::string gone = named_guest("Drifter");
  const auto keeper = store_->account_for_name("Keeper");  // made without any session
  ASSERT_TRUE(keeper);
  now_ += server::store::kSessionIdleSeconds - 120;
  const std::string recent = named_guest("Recent");
  ASSERT_EQ(store_->account_count(), 3);
  // Names are unique whatever their case.
  EXPECT_EQ(call(Method::Put, "/api/me/username", R"({"username":"KEEPER"})", recent).status, 409u);

  now_ += 121;  // Drifter's session has now been idle for the whole idle time; Recent's has not
  EXPECT_EQ(call(Method::Get, "/api/me", {}, gone).status, 401u);
  EXPECT_EQ(store_->account_count(), 2);
  EXPECT_EQ(call(Method::Get, "/api/me", {}, recent).status, 200u);
  // The name is free again; accounts that are no guests stay, sessions or not.
  EXPECT_EQ(call(Method::Put, "/api/me/username", R"({"username":"drifter"})", recent).status,
            200u);
  EXPECT_EQ(store_->account_for_name("keeper")->id, keeper->id);
}

INSTANTIATE_TEST_SUITE_P(Engines, GuestsOn, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const auto& test) { return engine_name(test.param); });

TEST_F(Guests, TheLimitCountsPerAddressAndForgetsAfterAMinute) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(call(Method::Post, "/api/auth/guest", "{}").status, 200u);
  EXPECT_EQ(call(Method::Post, "/api/auth/guest", "{}").status, 429u);
  // The same client written as an IPv4-mapped IPv6 address is the same client.
  EXPECT_EQ(call(Method::Post, "/api/auth/guest", "{}", {}, "::ffff:192.0.2.7").status, 429u);
  EXPECT_EQ(call(Method::Post, "/api/auth/guest", "{}", {}, "192.0.2.8").status, 200u);
  now_ += 60;
  EXPECT_EQ(call(Method::Post, "/api/auth/guest", "{}").status, 200u);
}

TEST(ClientKey, OneIpv6ClientIsItsSlash64) {
  EXPECT_EQ(server::accounts::client_key("2001:db8:1:2::1"),
            server::accounts::client_key("2001:db8:1:2:ffff::9"));
  EXPECT_NE(server::accounts::client_key("2001:db8:1:2::1"),
            server::accounts::client_key("2001:db8:1:3::1"));
  EXPECT_EQ(server::accounts::client_key("::ffff:10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(server::accounts::client_key("10.1.2.3"), "10.1.2.3");
}

}  // namespace
}  // namespace tarvex::testing
