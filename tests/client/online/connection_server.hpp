// A real WebSocket server on 127.0.0.1 (Beast's server side), plain or behind TLS, for the
// connection's tests and benchmarks. Each accepted connection runs a script on the server's
// thread, one connection after the other.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::testing {

// The server's end of one accepted WebSocket.
class Peer {
 public:
  virtual ~Peer() = default;
  // The next text message; binary messages are skipped. Nothing once the connection ended.
  virtual std::optional<std::string> read() = 0;
  virtual void send_text(std::string_view text) = 0;
  virtual void send_binary(std::string_view bytes) = 0;
  virtual void ping() = 0;
  // A Close frame with the normal status, waiting for the client's answer.
  virtual void close() = 0;
  // The TCP connection goes away without a Close frame.
  virtual void drop() = 0;
  // After read() came back empty: whether the client had sent a Close frame, and its status
  // code (0 when the frame carried none).
  virtual bool client_closed() const = 0;
  virtual std::uint16_t close_code() const = 0;
};

struct TlsFiles {
  std::filesystem::path certificate;  // PEM chain
  std::filesystem::path key;          // PEM private key
};

class WsServer {
 public:
  using Script = std::function<void(Peer&)>;

  explicit WsServer(Script script, std::optional<TlsFiles> tls = std::nullopt);
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;
  ~WsServer();

  std::uint16_t port() const;
  // "ws://host:port/api/ws", or "wss://..." behind TLS.
  std::string url(std::string_view host = "127.0.0.1") const;
  // Connections whose WebSocket handshake completed.
  int accepted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A listening socket on 127.0.0.1 that never accepts: TCP connects, then nothing answers.
class SilentListener {
 public:
  SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener();
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A self-signed certificate and key made with the openssl command, for `names` (each a
// "DNS:..." or "IP:..." subject alternative name). Empty paths when openssl failed.
TlsFiles make_certificate(const std::filesystem::path& folder, std::string_view stem,
                          std::string_view common_name, std::string_view names);

}  // namespace tarvex::testing
