// The server a player's own machine runs: when the program's server is the local default and
// nothing answers there, the tarvex-server installed beside the program is started on that
// address, and stopped again when the program ends, however it ends: the server is handed the
// reading end of a pipe (--parent-pipe) whose writing end only this process holds, and stops
// when the system closes that end. A server already answering there is used and left alone.
// Everything that waits (the health checks, the start) runs on a thread of its own; the frame
// loop only polls.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/port.hpp"

namespace tarvex::online {

// The default server of a build that names none, and where the local server listens.
std::string local_server_url();

// What answers at an address, judged by its health page.
enum class Listener : std::uint8_t { Nothing, TarvexServer, SomethingElse };

Listener probe(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit);

struct LocalServerPlan {
  std::filesystem::path program;  // the tarvex-server to start
  std::vector<std::string> args;  // its arguments after the program name
  std::filesystem::path data;     // its data folder, made when missing
  std::filesystem::path log;      // where its output goes
  std::string host = "127.0.0.1";
  std::uint16_t port = net::kDefaultPort;
  std::chrono::milliseconds listen_limit{10'000};
  std::chrono::milliseconds stop_limit{5'000};

  // The local default: tarvex-server in `program_folder`, listening on 127.0.0.1 at the default
  // port with guest sign-in and bots, its data and its log in `data_folder`, and quick play's
  // rooms starting at once.
  static LocalServerPlan standard(const std::filesystem::path& program_folder,
                                  const std::filesystem::path& data_folder);
};

enum class LocalServerState : std::uint8_t {
  Checking,  // looking at what answers on the address
  Starting,  // ours was started and is not listening yet
  Ready,     // a tarvex-server answers there, ours or not
  Failed,    // see failure()
};

class LocalServer {
 public:
  // Starts the check (and when nothing answers, the server) on a thread of its own.
  static LocalServer start(LocalServerPlan plan);
  LocalServer(LocalServer&&) noexcept;
  LocalServer& operator=(LocalServer&&) noexcept;
  // Stops the server this started, if any: SIGTERM, then up to the plan's stop limit for it to
  // end, SIGKILL after that. A server that was already there is left alone.
  ~LocalServer();

  // What is known by now; never waits.
  LocalServerState poll();
  // Why it failed, in one line, once poll() says Failed.
  const std::string& failure() const;
  // Whether this started the server that answers (and so will stop it).
  bool started_it() const;

  struct Running;

 private:
  explicit LocalServer(std::unique_ptr<Running> running);
  std::unique_ptr<Running> running_;
};

}  // namespace tarvex::online
