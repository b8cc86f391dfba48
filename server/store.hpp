// The server's database: accounts and their sessions in one SQLite file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace tarvex::server {

struct Account {
  std::string id;  // our own opaque id
  std::optional<std::string> username;

  bool operator==(const Account&) const = default;
};

enum class NameChange { Done, Taken, NoAccount };

struct NewGuest {
  Account account;
  std::string session_token;
};

inline constexpr std::int64_t kSessionIdleSeconds = 30LL * 24 * 3600;

// Thread-safe: one connection, one lock. Every statement is prepared with bound parameters.
class Store {
 public:
  // Opens (creating when needed) and migrates the database at `path` (":memory:" for a private
  // in-memory one).
  static std::expected<std::unique_ptr<Store>, std::string> open(const std::filesystem::path& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The account of this Google subject, created on first sight; concurrent callers for one
  // subject all get the same account.
  std::expected<Account, std::string> account_for_subject(std::string_view subject);
  // The account whose name equals `name` regardless of case, created with that name if none.
  std::expected<Account, std::string> account_for_name(std::string_view name);
  // A fresh session token for the account (only its hash is stored).
  std::expected<std::string, std::string> new_session(const std::string& account_id);
  // A new guest account (no Google subject, no name yet) with its first session, made at `now`.
  std::expected<NewGuest, std::string> new_guest(std::int64_t now);
  // Forgets every session idle for 30 days at `now`, then every guest account left without a
  // session, its name with it; how many guests went.
  std::expected<std::int64_t, std::string> remove_expired_guests(std::int64_t now);
  // The account of a live session (not idle for 30 days at `now`); marks it used.
  std::expected<std::optional<Account>, std::string> account_for_session(std::string_view token,
                                                                         std::int64_t now);
  std::expected<NameChange, std::string> set_username(const std::string& account_id,
                                                      std::string_view name);
  std::expected<std::int64_t, std::string> account_count();

  struct Statements;

 private:
  explicit Store(sqlite3* db);
  std::expected<Account, std::string> account_where_locked(const char* column,
                                                           std::string_view value);
  std::expected<std::string, std::string> insert_session_locked(const std::string& account_id,
                                                                std::int64_t now);

  std::mutex mutex_;
  sqlite3* db_;
  std::unique_ptr<Statements> statements_;
};

std::int64_t unix_now();

}  // namespace tarvex::server
