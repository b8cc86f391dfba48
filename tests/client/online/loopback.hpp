// Small loopback helpers for the online tests: a raw client socket and a canned HTTP server.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvex::testing {

enum class Family { V4, V6 };

// A connected client socket (closed on destruction), or -1 when the connection failed.
class Client {
 public:
  Client(std::uint16_t port, Family family = Family::V4);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  bool connected() const { return fd_ >= 0; }
  void send(std::string_view bytes) const;
  // Tells the peer that nothing more will come.
  void finish_sending() const;
  // Everything until the peer closes, waiting at most `timeout_ms` for each piece.
  std::string read_all(int timeout_ms = 10000) const;
  // Whether the peer closes the connection within `timeout_ms` (0: has it already), reading
  // away anything it sends first.
  bool closed_by_peer(int timeout_ms) const;

 private:
  int fd_ = -1;
};

// Sends one request, says that nothing more will come, and returns the whole answer.
std::string exchange(std::uint16_t port, std::string_view request, Family family = Family::V4);

struct RecordedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// An HTTP/1.1 server on 127.0.0.1 that answers every request with the same raw response.
class StubHttpServer {
 public:
  StubHttpServer();
  StubHttpServer(const StubHttpServer&) = delete;
  StubHttpServer& operator=(const StubHttpServer&) = delete;
  ~StubHttpServer();

  std::string url() const;
  void answer_with(std::string raw_response);
  std::vector<RecordedRequest> requests();

  // A complete response with the given status line text ("404 Not Found"), type and body.
  static std::string response(std::string_view status, std::string_view body,
                              std::string_view type = "application/json");

 private:
  void serve();

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string answer_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

// A port bound on 127.0.0.1 that nobody listens on, held for the object's life.
class ClosedPort {
 public:
  ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  ~ClosedPort();
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tarvex::testing
