#include "server/store/sqlite.hpp"

#include <mutex>
#include <span>
#include <utility>

#include <sqlite3.h>

#include "server/base/codec.hpp"

namespace tarvex::server::store {
namespace {

// Each entry takes the database from the version before it to its own index + 1.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE accounts(
  id TEXT PRIMARY KEY,
  google_sub TEXT UNIQUE,
  username TEXT,
  username_key TEXT UNIQUE,
  created INTEGER NOT NULL);
CREATE TABLE sessions(
  token_hash BLOB PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created INTEGER NOT NULL,
  last_used INTEGER NOT NULL);
CREATE INDEX sessions_by_account ON sessions(account_id);
)sql",
    R"sql(
ALTER TABLE accounts ADD COLUMN guest INTEGER NOT NULL DEFAULT 0;
CREATE INDEX accounts_guests ON accounts(guest) WHERE guest = 1;
CREATE INDEX sessions_by_last_use ON sessions(last_used);
)sql",
};
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));

using store_rows::kTouchEverySeconds;
using store_rows::name_key;
using store_rows::new_account_id;

class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
      stmt_ = nullptr;
    }
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(Stmt&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Stmt& operator=(Stmt&& other) noexcept {
    std::swap(stmt_, other.stmt_);
    return *this;
  }
  explicit operator bool() const { return stmt_ != nullptr; }

  // Resets the statement for a new run; the bindings follow.
  Stmt& start() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return *this;
  }
  Stmt& bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind_blob(int index, std::span<const std::uint8_t> bytes) {
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  int step() { return sqlite3_step(stmt_); }
  // Steps once and resets at once, so that no write leaves its implicit transaction open.
  int run() {
    const int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    return rc;
  }
  void reset() { sqlite3_reset(stmt_); }
  std::string text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
  }
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

struct ResetAfter {
  Stmt& stmt;
  ~ResetAfter() { stmt.reset(); }
};

std::string error_of(sqlite3* db) {
  return sqlite3_errmsg(db);
}

std::expected<void, std::string> exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : error_of(db);
    sqlite3_free(message);
    return std::unexpected(text);
  }
  return {};
}

std::expected<int, std::string> user_version(sqlite3* db) {
  Stmt stmt(db, "PRAGMA user_version");
  if (!stmt || stmt.step() != SQLITE_ROW) return std::unexpected(error_of(db));
  return static_cast<int>(stmt.integer(0));
}

std::expected<void, std::string> migrate(sqlite3* db) {
  auto version = user_version(db);
  if (!version) return std::unexpected(version.error());
  if (*version == kSchemaVersion) return {};
  // IMMEDIATE so that two processes opening a new folder at once migrate it one after the other.
  if (auto begun = exec(db, "BEGIN IMMEDIATE"); !begun) return begun;
  version = user_version(db);
  auto fail = [db](std::string why) -> std::expected<void, std::string> {
    (void)exec(db, "ROLLBACK");
    return std::unexpected(std::move(why));
  };
  if (!version) return fail(version.error());
  if (*version > kSchemaVersion) {
    return fail("the database was written by a newer tarvex-server (schema " +
                std::to_string(*version) + ")");
  }
  for (int v = *version; v < kSchemaVersion; ++v) {
    if (auto done = exec(db, kMigrations[v]); !done) return fail(done.error());
  }
  const std::string set = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
  if (auto done = exec(db, set.c_str()); !done) return fail(done.error());
  return exec(db, "COMMIT");
}

struct Statements {
  Stmt insert_subject, select_subject, select_name, insert_named, insert_session, select_session,
      touch_session, delete_session, update_name, count_accounts, insert_guest,
      delete_stale_sessions, delete_lone_guests;
};

// One connection, one lock. Every statement is prepared with bound parameters.
class SqliteStore final : public Store {
 public:
  explicit SqliteStore(sqlite3* db) : db_(db), statements_(std::make_unique<Statements>()) {}
  ~SqliteStore() override {
    statements_.reset();
    sqlite3_close(db_);
  }
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  Statements& statements() { return *statements_; }

  std::expected<Account, std::string> account_for_subject(std::string_view subject) override;
  std::expected<Account, std::string> account_for_name(std::string_view name) override;
  std::expected<std::string, std::string> new_session(const std::string& account_id) override;
  std::expected<NewGuest, std::string> new_guest(std::int64_t now) override;
  std::expected<std::int64_t, std::string> remove_expired_guests(std::int64_t now) override;
  std::expected<std::optional<Account>, std::string> account_for_session(std::string_view token,
                                                                         std::int64_t now) override;
  std::expected<NameChange, std::string> set_username(const std::string& account_id,
                                                      std::string_view name) override;
  std::expected<std::int64_t, std::string> account_count() override;

 private:
  std::expected<Account, std::string> account_where_locked(const char* column,
                                                           std::string_view value);
  std::expected<std::string, std::string> insert_session_locked(const std::string& account_id,
                                                                std::int64_t now);

  std::mutex mutex_;
  sqlite3* db_;
  std::unique_ptr<Statements> statements_;
};

}  // namespace

std::expected<std::unique_ptr<Store>, std::string> open_sqlite_store(
    const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string why = db ? error_of(db) : "out of memory";
    sqlite3_close(db);
    return std::unexpected(why);
  }
  auto store = std::make_unique<SqliteStore>(db);
  sqlite3_busy_timeout(db, 5000);
  for (const char* pragma :
       {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON"}) {
    if (auto done = exec(db, pragma); !done) return std::unexpected(done.error());
  }
  if (auto done = migrate(db); !done) return std::unexpected(done.error());

  auto& s = store->statements();
  s.insert_subject = Stmt(db,
                          "INSERT INTO accounts(id, google_sub, created) VALUES(?1, ?2, ?3) "
                          "ON CONFLICT(google_sub) DO NOTHING");
  s.select_subject = Stmt(db, "SELECT id, username FROM accounts WHERE google_sub = ?1");
  s.select_name = Stmt(db, "SELECT id, username FROM accounts WHERE username_key = ?1");
  s.insert_named = Stmt(db,
                        "INSERT INTO accounts(id, username, username_key, created) "
                        "VALUES(?1, ?2, ?3, ?4) ON CONFLICT(username_key) DO NOTHING");
  s.insert_session = Stmt(db,
                          "INSERT INTO sessions(token_hash, account_id, created, last_used) "
                          "VALUES(?1, ?2, ?3, ?3)");
  s.select_session = Stmt(db,
                          "SELECT a.id, a.username, s.last_used FROM sessions s "
                          "JOIN accounts a ON a.id = s.account_id WHERE s.token_hash = ?1");
  s.touch_session = Stmt(db, "UPDATE sessions SET last_used = ?2 WHERE token_hash = ?1");
  s.delete_session = Stmt(db, "DELETE FROM sessions WHERE token_hash = ?1");
  s.update_name = Stmt(db, "UPDATE accounts SET username = ?2, username_key = ?3 WHERE id = ?1");
  s.count_accounts = Stmt(db, "SELECT count(*) FROM accounts");
  s.insert_guest = Stmt(db, "INSERT INTO accounts(id, guest, created) VALUES(?1, 1, ?2)");
  s.delete_stale_sessions = Stmt(db, "DELETE FROM sessions WHERE last_used <= ?1");
  s.delete_lone_guests = Stmt(db,
                              "DELETE FROM accounts WHERE guest = 1 AND NOT EXISTS "
                              "(SELECT 1 FROM sessions WHERE account_id = accounts.id)");
  for (const Stmt* stmt :
       {&s.insert_subject, &s.select_subject, &s.select_name, &s.insert_named, &s.insert_session,
        &s.select_session, &s.touch_session, &s.delete_session, &s.update_name, &s.count_accounts,
        &s.insert_guest, &s.delete_stale_sessions, &s.delete_lone_guests}) {
    if (!*stmt) return std::unexpected(error_of(db));
  }
  return std::unique_ptr<Store>(std::move(store));
}

std::expected<Account, std::string> SqliteStore::account_where_locked(const char* column,
                                                                      std::string_view value) {
  Stmt& select = std::string_view(column) == "google_sub" ? statements_->select_subject
                                                          : statements_->select_name;
  select.start().bind(1, value);
  const ResetAfter done{select};
  const int rc = select.step();
  if (rc != SQLITE_ROW) {
    return std::unexpected(rc == SQLITE_DONE ? "the account vanished" : error_of(db_));
  }
  Account account{select.text(0), std::nullopt};
  if (!select.is_null(1)) account.username = select.text(1);
  return account;
}

std::expected<Account, std::string> SqliteStore::account_for_subject(std::string_view subject) {
  auto id = new_account_id();
  if (!id) return std::unexpected(id.error());
  std::lock_guard lock(mutex_);
  auto& insert =
      statements_->insert_subject.start().bind(1, *id).bind(2, subject).bind(3, unix_now());
  if (insert.run() != SQLITE_DONE) return std::unexpected(error_of(db_));
  return account_where_locked("google_sub", subject);
}

std::expected<Account, std::string> SqliteStore::account_for_name(std::string_view name) {
  auto id = new_account_id();
  if (!id) return std::unexpected(id.error());
  const std::string key = name_key(name);
  std::lock_guard lock(mutex_);
  auto& insert =
      statements_->insert_named.start().bind(1, *id).bind(2, name).bind(3, key).bind(4, unix_now());
  if (insert.run() != SQLITE_DONE) return std::unexpected(error_of(db_));
  return account_where_locked("username_key", key);
}

std::expected<std::string, std::string> SqliteStore::insert_session_locked(
    const std::string& account_id, std::int64_t now) {
  auto session = store_rows::new_session_token();
  if (!session) return std::unexpected(session.error());
  auto& insert = statements_->insert_session.start()
                     .bind_blob(1, session->hash)
                     .bind(2, account_id)
                     .bind(3, now);
  if (insert.run() != SQLITE_DONE) return std::unexpected(error_of(db_));
  return std::move(session->token);
}

std::expected<std::string, std::string> SqliteStore::new_session(const std::string& account_id) {
  std::lock_guard lock(mutex_);
  return insert_session_locked(account_id, unix_now());
}

std::expected<NewGuest, std::string> SqliteStore::new_guest(std::int64_t now) {
  auto id = new_account_id();
  if (!id) return std::unexpected(id.error());
  std::lock_guard lock(mutex_);
  // The account and its session appear together: a guest without a session would be swept away
  // as expired the moment it was made.
  if (auto begun = exec(db_, "BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  auto fail = [this](std::string why) -> std::expected<NewGuest, std::string> {
    (void)exec(db_, "ROLLBACK");
    return std::unexpected(std::move(why));
  };
  if (statements_->insert_guest.start().bind(1, *id).bind(2, now).run() != SQLITE_DONE) {
    return fail(error_of(db_));
  }
  auto token = insert_session_locked(*id, now);
  if (!token) return fail(token.error());
  if (auto done = exec(db_, "COMMIT"); !done) return fail(done.error());
  return NewGuest{Account{*id, std::nullopt}, std::move(*token)};
}

std::expected<std::int64_t, std::string> SqliteStore::remove_expired_guests(std::int64_t now) {
  std::lock_guard lock(mutex_);
  auto& stale = statements_->delete_stale_sessions.start().bind(1, now - kSessionIdleSeconds);
  if (stale.run() != SQLITE_DONE) return std::unexpected(error_of(db_));
  auto& lone = statements_->delete_lone_guests.start();
  const int rc = lone.step();
  const std::int64_t removed = sqlite3_changes(db_);
  lone.reset();
  if (rc != SQLITE_DONE) return std::unexpected(error_of(db_));
  return removed;
}

std::expected<std::optional<Account>, std::string> SqliteStore::account_for_session(
    std::string_view token, std::int64_t now) {
  if (!store_rows::session_token_shaped(token)) return std::optional<Account>();
  const auto hash = base::sha256(token);
  std::lock_guard lock(mutex_);
  auto& select = statements_->select_session.start().bind_blob(1, hash);
  ResetAfter done{select};
  const int rc = select.step();
  if (rc == SQLITE_DONE) return std::optional<Account>();
  if (rc != SQLITE_ROW) return std::unexpected(error_of(db_));
  Account account{select.text(0), std::nullopt};
  if (!select.is_null(1)) account.username = select.text(1);
  const std::int64_t last_used = select.integer(2);
  select.reset();
  if (now - last_used >= kSessionIdleSeconds) {
    statements_->delete_session.start().bind_blob(1, hash).run();
    return std::optional<Account>();
  }
  if (now - last_used >= kTouchEverySeconds) {
    statements_->touch_session.start().bind_blob(1, hash).bind(2, now).run();
  }
  return account;
}

std::expected<NameChange, std::string> SqliteStore::set_username(const std::string& account_id,
                                                                 std::string_view name) {
  std::lock_guard lock(mutex_);
  auto& update =
      statements_->update_name.start().bind(1, account_id).bind(2, name).bind(3, name_key(name));
  const int rc = update.step();
  const int changed = sqlite3_changes(db_);
  update.reset();
  if (rc == SQLITE_CONSTRAINT) return NameChange::Taken;
  if (rc != SQLITE_DONE) return std::unexpected(error_of(db_));
  return changed > 0 ? NameChange::Done : NameChange::NoAccount;
}

std::expected<std::int64_t, std::string> SqliteStore::account_count() {
  std::lock_guard lock(mutex_);
  auto& count = statements_->count_accounts.start();
  const ResetAfter done{count};
  if (count.step() != SQLITE_ROW) return std::unexpected(error_of(db_));
  return count.integer(0);
}

}  // namespace tarvex::server::store
