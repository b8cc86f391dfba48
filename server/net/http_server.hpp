// The server's one port: HTTP/1.1 (plain or TLS) and the game's WebSocket on Boost.Beast, served by
// a small fixed number of threads. Blocking work (the database, fetching Google's keys) runs on a
// separate pool so that the network threads never wait on it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/net/port.hpp"
#include "server/accounts/accounts.hpp"
#include "server/base/metrics.hpp"
#include "server/rooms/lobby.hpp"

namespace tarvex::server::net {

struct TlsFiles {
  std::filesystem::path certificate;  // PEM chain
  std::filesystem::path key;          // PEM private key
};

struct Address {
  std::string host;
  std::uint16_t port = 0;
};

struct ListenConfig {
  std::string host = "127.0.0.1";
  std::uint16_t port = tarvex::net::kDefaultPort;
  std::optional<TlsFiles> tls;
  int network_threads = 2;
  int worker_threads = 2;
  std::optional<std::size_t> max_connections;  // nothing: from the open-file limit
  std::optional<Address> metrics;  // /metrics on its own plain-HTTP listener, not the main port
};

class HttpServer {
 public:
  // Binds and starts listening (nothing is served before run()); the reason when it cannot.
  static std::expected<std::unique_ptr<HttpServer>, std::string> bind(const ListenConfig& config,
                                                                      accounts::Accounts& accounts,
                                                                      base::Metrics& metrics,
                                                                      rooms::MatchSetup setup);
  ~HttpServer();

  // Before run(): plays as the node `node` of the cluster whose Redis is at `url`.
  std::expected<void, std::string> join_cluster(std::string_view url, std::string node);

  // Before run(): stops as for SIGTERM once `fd`, the reading end of a pipe whose writer is the
  // program that started this server, reaches its end. It becomes the server's to close.
  void stop_when_closed(int fd);

  // "http://HOST:PORT" (https with TLS) with the port actually bound.
  std::string url() const;
  // The metrics listener's "http://HOST:PORT", or empty without one.
  std::string metrics_url() const;

  // Serves until SIGINT or SIGTERM (or the pipe above closes), then stops accepting, closes game
  // connections with 1001, lets requests in flight finish (2 s at most) and returns.
  void run();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvex::server::net
