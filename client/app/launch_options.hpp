// The command line, read into plain values before anything else starts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "client/platform/display_mode.hpp"

namespace tarvex {

// What to do as soon as the player is signed in with a user name.
struct RoomAction {
  struct Create {
    std::uint32_t team_size = 0;
    friend bool operator==(const Create&, const Create&) = default;
  };
  struct Join {
    std::string code;
    friend bool operator==(const Join&, const Join&) = default;
  };
  std::variant<Create, Join> action;
  friend bool operator==(const RoomAction&, const RoomAction&) = default;
};

// The server used when --server is not given; a deployment setting fixed at build time.
std::string default_server_url();

struct LaunchOptions {
  std::string map = "hangar";
  std::string server = default_server_url();
  std::optional<std::filesystem::path> screenshot;
  std::optional<RoomAction> room;
  double after = 2.0;
  bool practice = false;
  bool start = false;
  bool mute = false;  // no sound device is opened
  // --fullscreen or --windowed, for this run whatever the settings say.
  std::optional<platform::WindowMode> window;
  // Whether --server was given: a server chosen by the player is never started by the program.
  bool server_given = false;

  // Takes the arguments without the program name; the error is the complete message to print.
  static std::expected<LaunchOptions, std::string> parse(std::span<const std::string_view> args);
};

}  // namespace tarvex
