// The command line of tarvex-server.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/bots/bot.hpp"
#include "server/net/http_server.hpp"
#include "server/rooms/lobby.hpp"

namespace tarvex::server::app {

struct Options {
  enum class Command { Serve, Session, Help, Version };
  Command command = Command::Serve;
  net::ListenConfig listen;
  std::optional<std::filesystem::path> data;  // nothing: the XDG default
  std::string database;  // a PostgreSQL URL; empty: the SQLite file in the data folder
  std::string cluster;   // Redis's URL; empty: a node of its own
  std::string node;      // empty: the listen address
  std::string firebase_project;
  std::optional<std::filesystem::path> firebase_web_config;
  bool guest_sign_in = false;
  std::string google_keys;   // empty: Google's own address
  std::string session_name;  // the `session` command's account
  std::uint32_t match_seconds = 300;
  std::string map = "hangar";
  rooms::BotSettings bots;
  // The reading end of a pipe from the program that started this server: its end-of-file (that
  // program gone, however it ended) stops the server as SIGTERM does.
  std::optional<int> parent_pipe;
  tarvex::net::Version newest_protocol = tarvex::net::kNewestVersion;
  std::uint32_t rejoin_seconds = 60;
  std::uint32_t quick_play_size = 4;
  std::uint32_t quick_play_wait = 10;
  rooms::Compression compression = rooms::Compression::On;
};

std::expected<Options, std::string> parse_options(std::span<const std::string_view> args);

std::string_view usage();

// $XDG_DATA_HOME/tarvex-server, or ~/.local/share/tarvex-server; nothing without either.
std::optional<std::filesystem::path> default_data_dir();

// Creates the folder (owner-only) when missing and checks that it can be written.
std::expected<std::filesystem::path, std::string> prepare_data_dir(
    const std::optional<std::filesystem::path>& chosen);

}  // namespace tarvex::server::app
