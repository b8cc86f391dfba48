// The settings on disk: read once at start with the bounds of every file the game reads, and
// written whenever a setting changes by a thread of its own, so no frame waits on the disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "client/app/settings.hpp"
#include "core/channel.hpp"

namespace tarvex {

// A few hundred bytes at most; anything far larger is not our file.
inline constexpr std::size_t kMaxSettingsFileBytes = 16 * 1024;

// "tarvex/settings.rec" in the user's configuration folder: HOME/Library/Application Support on
// macOS, elsewhere $XDG_CONFIG_HOME or HOME/.config. Nothing without HOME.
std::optional<std::filesystem::path> settings_location();

struct LoadedSettings {
  Settings settings;
  // One line naming the file and what was wrong with it; nothing for a good file or none.
  std::optional<std::string> problem;
};
LoadedSettings load_settings(const std::filesystem::path& path);

class SettingsWriter {
 public:
  explicit SettingsWriter(std::filesystem::path path);
  SettingsWriter(SettingsWriter&&) noexcept = default;
  SettingsWriter& operator=(SettingsWriter&&) = delete;
  // Finishes the last write asked for, then ends the thread.
  ~SettingsWriter();

  const std::filesystem::path& path() const { return path_; }
  // Hands the settings to the writing thread (started on first use) and returns at once; a
  // write not yet begun is replaced by the newer one.
  void save(const Settings& settings);
  // A write that failed, as one line naming the file; nothing while all went well.
  std::optional<std::string> failure();

 private:
  std::filesystem::path path_;
  Sender<std::string> texts_;
  std::optional<Receiver<std::string>> failures_;
  std::thread thread_;
};

}  // namespace tarvex
