// The client's own account API code against the real server.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "client/online/account_client.hpp"
#include "core/user_name.hpp"
#include "server/accounts/accounts.hpp"
#include "tests/client/online/loopback.hpp"
#include "tests/server/google_signer.hpp"
#include "tests/server/server_process.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex::testing {
namespace {

// Changes the database behind the running server over a second connection, so the test can age or
// drop sessions without waiting. A failed ASSERT here leaves only this helper; the calling test
// goes on.
void exec_sql(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // The server process may hold a lock on the same file, so wait up to 5 s for it instead of
  // failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST(AccountClientAgainstServer, SignInNamesAndLosingTheSession) {
  TempDir dir;
  StubHttpServer keys;
  GoogleSigner signer;
  signer.serve_keys(keys);
  const auto data = dir.path() / "data";
  ASSERT_TRUE(make_session(data, "Taken1"));
  ServerProcess server(data, {"--firebase-project", "tarvex-test", "--google-keys", keys.url()});
  ASSERT_TRUE(server.started());

  const AccountClient client(server.url() + "/");
  const auto signed_in = client.sign_in(signer.token("tarvex-test", "google-subject"));
  ASSERT_TRUE(signed_in) << signed_in.error().text();
  EXPECT_FALSE(signed_in->player.username);
  const std::string& session = signed_in->session_token;
  EXPECT_EQ(client.me(session), signed_in->player);

  EXPECT_EQ(client.pick_username(session, "no").error().text(), user_name::kBadName);
  EXPECT_EQ(client.pick_username(session, "bad name!").error().text(), user_name::kBadName);
  EXPECT_EQ(client.pick_username(session, "taken1").error().text(), server::accounts::kNameTaken);
  const auto named = client.pick_username(session, "Ace_9");
  ASSERT_TRUE(named) << named.error().text();
  EXPECT_EQ(named->username, "Ace_9");
  EXPECT_EQ(client.me(session)->username, "Ace_9");
  // Its own name again, in another case, is not "taken".
  EXPECT_EQ(client.pick_username(session, "ACE_9")->username, "ACE_9");

  // Idle for 30 days: expired.
  exec_sql(data / "tarvex.db", "UPDATE sessions SET last_used = last_used - 30 * 86400");
  EXPECT_EQ(client.me(session).error(), AccountError::unauthorized());

  const auto again = client.sign_in(signer.token("tarvex-test", "google-subject"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->player.id, signed_in->player.id);
  EXPECT_EQ(again->player.username, "ACE_9");
  exec_sql(data / "tarvex.db", "DELETE FROM sessions");
  EXPECT_EQ(client.me(again->session_token).error().text(), "please sign in again");
}

}  // namespace
}  // namespace tarvex::testing
