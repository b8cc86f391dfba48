#include "client/online/session.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/notation/text_file.hpp"

namespace tarvex {
namespace {

// A server URL and a token take a few hundred bytes; anything far larger is not our file.
constexpr std::size_t kMaxSessionFileBytes = 8 * 1024;

// An unset or empty variable counts as absent: an empty HOME would otherwise put the session
// in whatever folder the game happens to be started from.
std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> user_data_folder() {
  const auto home = env_path("HOME");
  if (!home) return std::nullopt;
#ifdef __APPLE__
  return *home / "Library" / "Application Support";
#else
  // The XDG rules say a relative XDG_DATA_HOME is to be ignored.
  const auto xdg = env_path("XDG_DATA_HOME");
  return xdg && xdg->is_absolute() ? *xdg : *home / ".local" / "share";
#endif
}

std::optional<SessionStore> SessionStore::default_location() {
  const auto data = user_data_folder();
  if (!data) return std::nullopt;
  return SessionStore{*data / "tarvex" / "session.json"};
}

std::optional<std::string> SessionStore::load(std::string_view server) const {
  const auto text = read_text_file(path, kMaxSessionFileBytes);
  if (!text) return std::nullopt;
  const auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;  // also covers text that is no JSON at all
  const auto saved_server = value.find("server");
  const auto token = value.find("token");
  if (saved_server == value.end() || !saved_server->is_string()) return std::nullopt;
  if (token == value.end() || !token->is_string()) return std::nullopt;
  Saved saved{saved_server->get<std::string>(), token->get<std::string>()};
  if (saved.server != server) return std::nullopt;
  return std::move(saved.token);
}

std::expected<void, std::string> SessionStore::save(std::string_view server,
                                                    std::string_view token) const {
  const Saved saved{std::string(server), std::string(token)};
  std::string text;
  text.reserve(128);
  try {
    nlohmann::ordered_json json;  // keeps "server" before "token"
    json["server"] = saved.server;
    json["token"] = saved.token;
    text = json.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // Saving what the next start would refuse to read would only lose the session later.
  if (text.size() > kMaxSessionFileBytes) {
    return std::unexpected(std::string("the session is too large to keep"));
  }

  // Owner-only, and whole or not at all: a crash never leaves half a token behind.
  return replace_text_file(path, text);
}

void SessionStore::clear() const {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace tarvex
