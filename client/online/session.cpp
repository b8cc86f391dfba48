#include "client/online/session.hpp"
#include "client/online/system_error.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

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

void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  static_cast<void>(::fsync(fd));  // the rename is done; a folder that cannot sync is no failure
  ::close(fd);
}

std::expected<void, std::string> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    if (wrote == 0) return std::unexpected(std::string("failed to write whole buffer"));
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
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
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
  }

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

  // mkstemp creates the file with mode 0600 whatever the creation mask, next to the real one so
  // that the rename stays within one file system.
  std::string temp_name = path.string() + ".XXXXXX";
  std::vector<char> temp(temp_name.begin(), temp_name.end());
  temp.push_back('\0');
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  auto fail = [&](std::string why) -> std::expected<void, std::string> {
    ::unlink(temp.data());
    return std::unexpected(std::move(why));
  };

  if (auto wrote = write_all(fd, text); !wrote) {
    ::close(fd);
    return fail(wrote.error());
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(system_error_text(error));
  }
  if (::close(fd) != 0) return fail(system_error_text(errno));
  if (::rename(temp.data(), path.c_str()) != 0) return fail(system_error_text(errno));
  sync_folder(folder);
  return {};
}

void SessionStore::clear() const {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace tarvex
