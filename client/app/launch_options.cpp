#include "client/app/launch_options.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "client/online/local_server.hpp"

#ifndef TARVEX_DEFAULT_SERVER
#error "TARVEX_DEFAULT_SERVER must be set by the build"
#endif

namespace tarvex {
namespace {

// A decimal real as the usual float parsers take it: an optional sign, digits, fraction,
// exponent, or the words inf, infinity and nan in any case.
std::optional<double> parse_real(std::string_view text) {
  std::string_view body = text;
  // from_chars takes a minus but no plus, so one plus is removed here.
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  if (body.empty() || body.front() == '+') return std::nullopt;
  double value = 0.0;
  const auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // Stopping short of the end is a failure too, so "2s" is refused rather than read as 2.
  if (ec != std::errc{} || p != body.data() + body.size()) return std::nullopt;
  return value;
}

// Digits only with one optional leading '+', no overflow.
std::optional<std::uint32_t> parse_whole(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // A digit must come first, which refuses a lone "+" and "-3".
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // 4294967296 is one past the largest value and gives an error instead of wrapping to 0.
  if (ec != std::errc{} || p != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string default_server_url() {
  // A build that names no server plays on the local one it starts itself.
  const std::string_view named = TARVEX_DEFAULT_SERVER;
  return named.empty() ? online::local_server_url() : std::string(named);
}

std::expected<LaunchOptions, std::string> LaunchOptions::parse(
    std::span<const std::string_view> args) {
  LaunchOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view option = args[i];
    const bool takes_value = option == "--map" || option == "--server" ||
                             option == "--screenshot" || option == "--after" ||
                             option == "--create" || option == "--join";
    if (option == "--practice") {
      options.practice = true;
      continue;
    }
    if (option == "--mute") {
      options.mute = true;
      continue;
    }
    if (option == "--fullscreen" || option == "--windowed") {
      options.window = option == "--fullscreen" ? platform::WindowMode::Fullscreen
                                                : platform::WindowMode::Windowed;
      continue;
    }
    if (option == "--start") {
      options.start = true;
      continue;
    }
    if (!takes_value) return std::unexpected(fmt::format("unknown option '{}'", option));
    if (i + 1 == args.size()) return std::unexpected(fmt::format("{} needs a value", option));
    const std::string_view value = args[++i];
    if (option == "--map") {
      options.map = value;
    } else if (option == "--server") {
      options.server = value;
      options.server_given = true;
    } else if (option == "--screenshot") {
      options.screenshot = std::filesystem::path(value);
    } else if (option == "--after") {
      const auto seconds = parse_real(value);
      if (!seconds || !std::isfinite(*seconds) || *seconds < 0) {
        return std::unexpected(fmt::format("--after needs a number of seconds, got '{}'", value));
      }
      options.after = *seconds;
    } else if (option == "--create") {
      const auto size = parse_whole(value);
      if (!size)
        return std::unexpected(fmt::format("{} needs a whole number, got '{}'", option, value));
      options.room = RoomAction{RoomAction::Create{*size}};
    } else {
      options.room = RoomAction{RoomAction::Join{std::string(value)}};
    }
  }
  return options;
}

}  // namespace tarvex
