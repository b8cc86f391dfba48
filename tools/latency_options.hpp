// tarvex-latency's command line: where it listens, where it forwards to, and the delay.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tarvex::latency {

struct Endpoint {
  std::string host;  // an IP address
  std::uint16_t port = 0;
};

struct Settings {
  Endpoint listen;
  Endpoint to;
  std::chrono::milliseconds delay{0};   // added to each direction
  std::chrono::milliseconds jitter{0};  // each piece's delay varies by up to this either way
  bool help = false;
};

// The largest delay taken, against a typo of seconds for milliseconds.
constexpr std::chrono::milliseconds kLongestDelay{10'000};

// The settings, or the one-line reason they are not usable.
std::expected<Settings, std::string> parse_options(std::span<const std::string_view> args);
std::string_view usage_text();

}  // namespace tarvex::latency
