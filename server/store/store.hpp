// The server's database: accounts and their sessions, in one SQLite file or in PostgreSQL.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarvex::server::store {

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

// Whether the database can be reached, as the store last found it.
enum class Reach { Connected, Lost };

// How the store's connection to its database has fared since it opened, for /metrics.
struct LinkCounts {
  Reach reach = Reach::Connected;
  std::int64_t losses = 0;             // times the connection was found lost
  std::int64_t refused = 0;            // calls failed at once while it was lost
  std::int64_t reconnects_failed = 0;  // attempts to connect again that did not
  std::int64_t reconnects_done = 0;
};

// Thread-safe in every implementation; every statement binds its values as parameters.
class Store {
 public:
  virtual ~Store() = default;

  // The account of this Google subject, created on first sight; concurrent callers for one
  // subject all get the same account.
  virtual std::expected<Account, std::string> account_for_subject(std::string_view subject) = 0;
  // The account whose name equals `name` regardless of case, created with that name if none.
  virtual std::expected<Account, std::string> account_for_name(std::string_view name) = 0;
  // A fresh session token for the account (only its hash is stored).
  virtual std::expected<std::string, std::string> new_session(const std::string& account_id) = 0;
  // A new guest account (no Google subject, no name yet) with its first session, made at `now`.
  virtual std::expected<NewGuest, std::string> new_guest(std::int64_t now) = 0;
  // Forgets every session idle for 30 days at `now`, then every guest account left without a
  // session, its name with it; how many guests went.
  virtual std::expected<std::int64_t, std::string> remove_expired_guests(std::int64_t now) = 0;
  // The account of a live session (not idle for 30 days at `now`); marks it used.
  virtual std::expected<std::optional<Account>, std::string> account_for_session(
      std::string_view token, std::int64_t now) = 0;
  virtual std::expected<NameChange, std::string> set_username(const std::string& account_id,
                                                              std::string_view name) = 0;
  virtual std::expected<std::int64_t, std::string> account_count() = 0;
  // SQLite is a file beside the process, never out of reach.
  virtual LinkCounts link() const { return {}; }
};

// The SQLite file (":memory:" for a private in-memory database).
struct SqliteFile {
  std::filesystem::path path;
};
// A postgresql:// or postgres:// connection URL; it may hold a password.
struct PostgresUrl {
  std::string url;
};
using StoreLocation = std::variant<SqliteFile, PostgresUrl>;

// Opens (creating the SQLite file when needed) and migrates the database.
std::expected<std::unique_ptr<Store>, std::string> open_store(const StoreLocation& location);

std::int64_t unix_now();

// What both implementations share, so that their rows mean the same.
namespace store_rows {

// A session is marked used again only after this long, so a busy player costs no write per request.
inline constexpr std::int64_t kTouchEverySeconds = 60;

// The case-blind key of a user name: its ASCII letters lowered.
std::string name_key(std::string_view name);
std::expected<std::string, std::string> new_account_id();

struct SessionToken {
  std::string token;                  // given to the player once
  std::array<std::uint8_t, 32> hash;  // all that the database keeps
};
std::expected<SessionToken, std::string> new_session_token();
// Whether `token` has the shape new_session_token gives (32 bytes in base64url): anything else
// is no session, without asking the database.
bool session_token_shaped(std::string_view token);

}  // namespace store_rows

}  // namespace tarvex::server::store
