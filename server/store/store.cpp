#include "server/store/store.hpp"

#include <chrono>

#include "server/base/codec.hpp"
#include "server/store/postgres.hpp"
#include "server/store/sqlite.hpp"

namespace tarvex::server::store {

std::expected<std::unique_ptr<Store>, std::string> open_store(const StoreLocation& location) {
  if (const auto* file = std::get_if<SqliteFile>(&location)) return open_sqlite_store(file->path);
  return open_postgres_store(std::get<PostgresUrl>(location).url);
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace store_rows {

std::string name_key(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::expected<std::string, std::string> new_account_id() {
  const auto bytes = base::random_bytes(16);
  if (!bytes) return std::unexpected("the system's random generator failed");
  return base::base64url_encode(*bytes);
}

std::expected<SessionToken, std::string> new_session_token() {
  const auto bytes = base::random_bytes(32);
  if (!bytes) return std::unexpected("the system's random generator failed");
  std::string token = base::base64url_encode(*bytes);
  const auto hash = base::sha256(token);
  return SessionToken{std::move(token), hash};
}

bool session_token_shaped(std::string_view token) {
  return token.size() == 43;
}

}  // namespace store_rows
}  // namespace tarvex::server::store
