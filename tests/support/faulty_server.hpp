// A stand-in for the deployment's server, on 127.0.0.1 only, for the faults the real
// tarvex-server cannot be made to show: it takes every connection on its one port and then
// stalls or falls silent. Everything else the tests run against the real server
// (tests/server/server_process.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvex::testing {

enum class Fault : std::uint8_t {
  Stall,        // accepts every connection, reads its request, never answers
  SilentGame,   // as Stall, except that a WebSocket handshake at "/api/ws" completes; then it
                // goes silent (reads nothing, answers nothing, not even a Close)
  OlderServer,  // answers every request 404, as a server from before a route was added
};

// One HTTP request as it arrived, WebSocket upgrades included.
struct HttpRecord {
  std::string method;
  std::string target;
  bool upgrade = false;  // a WebSocket opening handshake
};

class FaultyServer {
 public:
  explicit FaultyServer(Fault fault);
  FaultyServer(const FaultyServer&) = delete;
  FaultyServer& operator=(const FaultyServer&) = delete;
  // Ends every connection and joins every thread.
  ~FaultyServer();

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT": the server URL the client derives both services from.
  std::string url() const;

  // Copies of the requests received so far, in arrival order.
  std::vector<HttpRecord> requests() const;
  // WebSocket connections whose handshake completed and whose client has since sent something
  // (so the client knows it is connected).
  int websockets_heard() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvex::testing
