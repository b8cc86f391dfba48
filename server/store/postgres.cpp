#include "server/store/postgres.hpp"

#include "server/base/codec.hpp"
#include "server/store/keeper.hpp"
#include "server/store/libpq.hpp"

namespace tarvex::server::store {
namespace {

// Each entry takes the database from the version before it to its own index + 1, in step with
// the SQLite schema of the same number.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE accounts(
  id TEXT PRIMARY KEY,
  google_sub TEXT UNIQUE,
  username TEXT,
  username_key TEXT UNIQUE,
  created BIGINT NOT NULL);
CREATE TABLE sessions(
  token_hash BYTEA PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created BIGINT NOT NULL,
  last_used BIGINT NOT NULL);
CREATE INDEX sessions_by_account ON sessions(account_id);
)sql",
    R"sql(
ALTER TABLE accounts ADD COLUMN guest BOOLEAN NOT NULL DEFAULT false;
CREATE INDEX accounts_guests ON accounts(guest) WHERE guest;
CREATE INDEX sessions_by_last_use ON sessions(last_used);
)sql",
};
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));

// Held for the whole migration transaction, so that servers starting at once against a new
// database migrate it one after the other. The number is "tarvex" in ASCII.
constexpr std::int64_t kMigrationLock = 0x746172766578;

using store_rows::kTouchEverySeconds;
using store_rows::name_key;
using store_rows::new_account_id;
using namespace postgres;

std::expected<void, std::string> migrate(PGconn* db) {
  auto transaction = Transaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());
  if (auto locked = exec(db, "SELECT pg_advisory_xact_lock($1)", {kMigrationLock}); !locked) {
    return std::unexpected(locked.error());
  }
  if (auto made = exec(db, "CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)");
      !made) {
    return std::unexpected(made.error());
  }
  auto found = exec(db, "SELECT version FROM schema_version");
  if (!found) return std::unexpected(found.error());
  const std::int64_t version = PQntuples(found->get()) ? number(PQgetvalue(found->get(), 0, 0)) : 0;
  if (version == kSchemaVersion) return transaction->commit();
  if (version > kSchemaVersion) {
    return std::unexpected("the database was written by a newer tarvex-server (schema " +
                           std::to_string(version) + ")");
  }
  for (auto v = static_cast<std::size_t>(version); v < std::size(kMigrations); ++v) {
    if (auto done = exec_script(db, kMigrations[v]); !done) return done;
  }
  if (auto cleared = exec(db, "DELETE FROM schema_version"); !cleared) {
    return std::unexpected(cleared.error());
  }
  if (auto set = exec(db, "INSERT INTO schema_version(version) VALUES($1::integer)",
                      {std::int64_t{kSchemaVersion}});
      !set) {
    return std::unexpected(set.error());
  }
  return transaction->commit();
}

Account account_at(const PGresult* result) {
  Account account{PQgetvalue(result, 0, 0), std::nullopt};
  if (!PQgetisnull(result, 0, 1)) account.username = PQgetvalue(result, 0, 1);
  return account;
}

std::int64_t rows_changed(PGresult* result) {
  return number(PQcmdTuples(result));
}

// One connection under one lock: libpq lets a connection serve one thread at a time, and the
// account calls are short. A lost connection is opened again by the keeper, off the calls.
class PostgresStore final : public Store {
 public:
  PostgresStore(std::string url, Connection connection)
      : keeper_(std::move(url), std::move(connection)) {}

  std::expected<Account, std::string> account_for_subject(std::string_view subject) override {
    return insert_then_select(
        [subject](PGconn* db, const std::string& id) {
          return exec(db,
                      "INSERT INTO accounts(id, google_sub, created) VALUES($1, $2, $3) "
                      "ON CONFLICT (google_sub) DO NOTHING",
                      {id, subject, unix_now()});
        },
        "SELECT id, username FROM accounts WHERE google_sub = $1", subject);
  }

  std::expected<Account, std::string> account_for_name(std::string_view name) override {
    const std::string key = name_key(name);
    return insert_then_select(
        [name, &key](PGconn* db, const std::string& id) {
          return exec(db,
                      "INSERT INTO accounts(id, username, username_key, created) "
                      "VALUES($1, $2, $3, $4) ON CONFLICT (username_key) DO NOTHING",
                      {id, name, key, unix_now()});
        },
        "SELECT id, username FROM accounts WHERE username_key = $1", key);
  }

  std::expected<std::string, std::string> new_session(const std::string& account_id) override {
    auto lease = keeper_.lease();
    if (!lease) return std::unexpected(lease.error());
    PGconn* db = lease->get();
    return insert_session(db, account_id, unix_now());
  }

  std::expected<NewGuest, std::string> new_guest(std::int64_t now) override {
    auto id = new_account_id();
    if (!id) return std::unexpected(id.error());
    auto lease = keeper_.lease();
    if (!lease) return std::unexpected(lease.error());
    PGconn* db = lease->get();
    // The account and its session appear together: a guest without a session would be swept
    // away as expired the moment it was made.
    auto transaction = Transaction::begin(db);
    if (!transaction) return std::unexpected(transaction.error());
    auto made =
        exec(db, "INSERT INTO accounts(id, guest, created) VALUES($1, true, $2)", {*id, now});
    if (!made) return std::unexpected(made.error());
    auto token = insert_session(db, *id, now);
    if (!token) return std::unexpected(token.error());
    if (auto done = transaction->commit(); !done) return std::unexpected(done.error());
    return NewGuest{Account{*id, std::nullopt}, std::move(*token)};
  }

  std::expected<std::int64_t, std::string> remove_expired_guests(std::int64_t now) override {
    auto lease = keeper_.lease();
    if (!lease) return std::unexpected(lease.error());
    PGconn* db = lease->get();
    auto stale =
        exec(db, "DELETE FROM sessions WHERE last_used <= $1", {now - kSessionIdleSeconds});
    if (!stale) return std::unexpected(stale.error());
    auto lone = exec(db,
                     "DELETE FROM accounts WHERE guest AND NOT EXISTS "
                     "(SELECT 1 FROM sessions WHERE account_id = accounts.id)");
    if (!lone) return std::unexpected(lone.error());
    return rows_changed(lone->get());
  }

  std::expected<std::optional<Account>, std::string> account_for_session(
      std::string_view token, std::int64_t now) override {
    if (!store_rows::session_token_shaped(token)) return std::optional<Account>();
    const auto hash = base::sha256(token);
    auto lease = keeper_.lease();
    if (!lease) return std::unexpected(lease.error());
    PGconn* db = lease->get();
    auto found = exec(db,
                      "SELECT a.id, a.username, s.last_used FROM sessions s "
                      "JOIN accounts a ON a.id = s.account_id WHERE s.token_hash = $1",
                      {hash});
    if (!found) return std::unexpected(found.error());
    if (PQntuples(found->get()) == 0) return std::optional<Account>();
    const std::int64_t last_used = number(PQgetvalue(found->get(), 0, 2));
    // As in SQLite, a failed clean-up or touch does not refuse a session that was found.
    if (now - last_used >= kSessionIdleSeconds) {
      (void)exec(db, "DELETE FROM sessions WHERE token_hash = $1", {hash});
      return std::optional<Account>();
    }
    if (now - last_used >= kTouchEverySeconds) {
      (void)exec(db, "UPDATE sessions SET last_used = $2 WHERE token_hash = $1", {hash, now});
    }
    return account_at(found->get());
  }

  std::expected<NameChange, std::string> set_username(const std::string& account_id,
                                                      std::string_view name) override {
    const std::string key = name_key(name);
    auto lease = keeper_.lease();
    if (!lease) return std::unexpected(lease.error());
    PGconn* db = lease->get();
    const Result result =
        send(db, "UPDATE accounts SET username = $2, username_key = $3 WHERE id = $1",
             {account_id, name, key});
    if (!succeeded(result.get())) {
      const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
      if (state && std::string_view(state) == "23505") return NameChange::Taken;
      return std::unexpected(error_of(db, result.get()));
    }
    return rows_changed(result.get()) > 0 ? NameChange::Done : NameChange::NoAccount;
  }

  LinkCounts link() const override { return keeper_.counts(); }

  std::expected<std::int64_t, std::string> account_count() override {
    auto lease = keeper_.lease();
    if (!lease) return std::unexpected(lease.error());
    PGconn* db = lease->get();
    auto count = exec(db, "SELECT count(*) FROM accounts");
    if (!count) return std::unexpected(count.error());
    return number(PQgetvalue(count->get(), 0, 0));
  }

 private:
  // Insert-or-nothing, then read back: under concurrency from any number of processes every
  // caller reads the one row that won, since the insert waits for a rival's commit.
  template <class Insert>
  std::expected<Account, std::string> insert_then_select(const Insert& insert, const char* select,
                                                         std::string_view key) {
    auto id = new_account_id();
    if (!id) return std::unexpected(id.error());
    auto lease = keeper_.lease();
    if (!lease) return std::unexpected(lease.error());
    PGconn* db = lease->get();
    if (auto made = insert(db, *id); !made) return std::unexpected(made.error());
    auto found = exec(db, select, {key});
    if (!found) return std::unexpected(found.error());
    if (PQntuples(found->get()) == 0) return std::unexpected("the account vanished");
    return account_at(found->get());
  }

  static std::expected<std::string, std::string> insert_session(PGconn* db,
                                                                const std::string& account_id,
                                                                std::int64_t now) {
    auto session = store_rows::new_session_token();
    if (!session) return std::unexpected(session.error());
    auto made = exec(db,
                     "INSERT INTO sessions(token_hash, account_id, created, last_used) "
                     "VALUES($1, $2, $3, $3)",
                     {session->hash, account_id, now});
    if (!made) return std::unexpected(made.error());
    return std::move(session->token);
  }

  Keeper keeper_;
};

}  // namespace

std::expected<std::unique_ptr<Store>, std::string> open_postgres_store(const std::string& url) {
  // libpq's own complaint about a malformed URL may quote it, password and all.
  char* complaint = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(url.c_str(), &complaint);
  PQfreemem(complaint);
  if (!parsed) return std::unexpected("the --database URL is malformed");
  PQconninfoFree(parsed);
  auto connection = postgres::connect_now(url);
  if (!connection) return std::unexpected(connection.error());
  if (auto done = migrate(connection->get()); !done) return std::unexpected(done.error());
  return std::make_unique<PostgresStore>(url, std::move(*connection));
}

}  // namespace tarvex::server::store
