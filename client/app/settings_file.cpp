#include "client/app/settings_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "core/notation/text_file.hpp"
#include "core/notation/utf8.hpp"

namespace tarvex {

namespace {

// An unset or empty variable counts as absent, as for the session file.
std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::string shown(const std::filesystem::path& path) {
  return utf8::decode_lossy(path.string());
}

}  // namespace

std::optional<std::filesystem::path> settings_location() {
  const auto home = env_path("HOME");
#ifdef __APPLE__
  if (!home) return std::nullopt;
  return *home / "Library" / "Application Support" / "tarvex" / "settings.rec";
#else
  // The XDG rules say a relative XDG_CONFIG_HOME is to be ignored.
  const auto xdg = env_path("XDG_CONFIG_HOME");
  if (xdg && xdg->is_absolute()) return *xdg / "tarvex" / "settings.rec";
  if (!home) return std::nullopt;
  return *home / ".config" / "tarvex" / "settings.rec";
#endif
}

LoadedSettings load_settings(const std::filesystem::path& path) {
  std::error_code ec;
  // No file yet is how every player starts: nothing to say.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return {};
  const auto text = read_text_file(path, kMaxSettingsFileBytes);
  if (!text) {
    return {Settings{}, fmt::format("settings file {}: {}; every setting is the default",
                                    shown(path), text.error())};
  }
  settings::Read read = settings::read(*text);
  LoadedSettings loaded{read.settings, std::nullopt};
  if (read.problem)
    loaded.problem = fmt::format("settings file {}: {}", shown(path), *read.problem);
  return loaded;
}

SettingsWriter::SettingsWriter(std::filesystem::path path) : path_(std::move(path)) {}

SettingsWriter::~SettingsWriter() {
  texts_ = Sender<std::string>();  // the thread writes what is left and ends
  if (thread_.joinable()) thread_.join();
}

void SettingsWriter::save(const Settings& settings) {
  if (!thread_.joinable()) {
    auto [texts, texts_in] = channel<std::string>();
    auto [failures_out, failures] = channel<std::string>();
    texts_ = std::move(texts);
    failures_ = std::move(failures);
    thread_ = std::thread(
        [path = path_, in = std::move(texts_in), out = std::move(failures_out)]() mutable {
          while (true) {
            auto text = in.recv_for(std::chrono::hours(1));
            if (!text) {
              if (text.error() == RecvError::Disconnected) return;
              continue;
            }
            // Only the newest settings matter: a slider dragged across asks for many writes.
            while (auto newer = in.try_recv()) text = std::move(newer);
            if (auto written = replace_text_file(path, *text); !written) {
              out.send(fmt::format("could not save the settings file {}: {}", shown(path),
                                   written.error()));
            }
          }
        });
  }
  texts_.send(settings::write(settings));
}

std::optional<std::string> SettingsWriter::failure() {
  if (!failures_) return std::nullopt;
  auto line = failures_->try_recv();
  if (!line) return std::nullopt;
  return std::move(*line);
}

}  // namespace tarvex
