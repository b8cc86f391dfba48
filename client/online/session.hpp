// The saved session: one small file that lets the next start sign in without the browser. The
// token is bound to the server URL exactly as the player gave it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex {

// The user's application data folder: HOME/Library/Application Support on macOS, elsewhere
// $XDG_DATA_HOME or HOME/.local/share. Nothing without HOME.
std::optional<std::filesystem::path> user_data_folder();

// The file's content, written as {"server":...,"token":...}.
struct Saved {
  std::string server;
  std::string token;
};

struct SessionStore {
  std::filesystem::path path;

  // "tarvex/session.json" in the user's application data folder: on macOS
  // HOME/Library/Application Support, elsewhere $XDG_DATA_HOME or HOME/.local/share. Nothing
  // without HOME: the player then signs in through the browser every time.
  static std::optional<SessionStore> default_location();

  // The token saved for exactly this server text, or nothing for any kind of trouble.
  std::optional<std::string> load(std::string_view server) const;

  // Replaces the file in one step (a new owner-only file renamed over the old one), so a crash
  // never leaves half a session behind. The error is the system's text.
  std::expected<void, std::string> save(std::string_view server, std::string_view token) const;

  // Deletes the file; a file that is not there is fine.
  void clear() const;
};

}  // namespace tarvex
