// The programs a cluster of servers shares in a test: a private Redis reached only through a
// unix socket, and HAProxy spreading TCP connections over the nodes. Each dies with the test
// program, even when it crashes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/temp_dir.hpp"

namespace tarvex::testing {

class RedisServer {
 public:
  // Ready for commands once this returns (within 10 s).
  static std::expected<std::unique_ptr<RedisServer>, std::string> start();
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  // unix://<absolute path of its socket>
  std::string url() const;

  // An outage: it stops (its clients' connections close), and starts again on the same socket
  // with nothing kept, ready once this returns.
  void stop();
  std::expected<void, std::string> start_again();

 private:
  RedisServer() = default;
  std::expected<void, std::string> run();
  TempDir dir_;
  std::filesystem::path exe_;
  pid_t pid_ = -1;
};

// HAProxy on a free loopback port, in TCP mode, handing each new connection to the next backend
// in turn.
class Haproxy {
 public:
  // Accepting connections once this returns.
  static std::expected<std::unique_ptr<Haproxy>, std::string> start(
      const std::vector<std::uint16_t>& backend_ports);
  ~Haproxy();
  Haproxy(const Haproxy&) = delete;
  Haproxy& operator=(const Haproxy&) = delete;

  std::uint16_t port() const { return port_; }
  // The configuration it runs with.
  const std::string& config_text() const { return config_; }

 private:
  Haproxy() = default;
  TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string config_;
};

}  // namespace tarvex::testing
