// What the tests of the own movement's prediction share: the latency proxy between the App and
// the server, the server's counters, and the App's online match.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "tests/server/app_pair.hpp"
#include "tests/server/child_process.hpp"
#include "tests/server/server_process.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex::testing {

// tarvex-latency in front of `to`, for as long as it lives.
class Latency {
 public:
  Latency(const TempDir& dir, std::uint16_t to, int delay_ms, int jitter_ms)
      : log_(dir.path() / "latency.log") {
    const auto port = free_loopback_port();
    if (!port) return;
    pid_ = spawn({TARVEX_LATENCY_EXE, "--listen", fmt::format("127.0.0.1:{}", *port), "--to",
                  fmt::format("127.0.0.1:{}", to), "--delay", std::to_string(delay_ms), "--jitter",
                  std::to_string(jitter_ms)},
                 dir.path(), log_, std::nullopt, Tie::ToParent, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      if (tail_of(log_).find("listening on") != std::string::npos) {
        url_ = fmt::format("http://127.0.0.1:{}", *port);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  Latency(const Latency&) = delete;
  Latency& operator=(const Latency&) = delete;
  ~Latency() {
    if (pid_ > 0) stop(pid_, SIGTERM, std::chrono::seconds(2));
  }
  const std::string& url() const { return url_; }
  std::string log() const { return tail_of(log_); }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  std::string url_;
};

// A counter of the server's /metrics (0 when it has none yet).
inline double metric(const std::string& server, std::string_view name) {
  std::istringstream lines(request("GET", server + "/metrics").body);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ' ') {
      return std::stod(line.substr(name.size() + 1));
    }
  }
  return 0.0;
}

inline online_match::OnlineMatch* match_of(AppDriver& d) {
  auto* online = std::get_if<screen::Online>(&d.app().screen);
  return online ? online->match.get() : nullptr;
}

// A lone host who creates a room of 2 v 2, which the server's bots fill, and starts it.
inline LaunchOptions alone(const std::string& url) {
  return options(url, RoomAction{RoomAction::Create{2}}, true);
}

}  // namespace tarvex::testing
