// A headless client of the game server's protocol: one WebSocket on a shared io_context, for
// the load generator and the server's tests. Messages come back through a callback on the
// connection's strand, or queued for a blocking reader.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/compression.hpp"
#include "core/net/delta.hpp"
#include "core/net/protocol.hpp"

namespace boost::asio {
class io_context;
}

namespace tarvex::load {

using Clock = std::chrono::steady_clock;

struct Received {
  Clock::time_point at;
  std::string text;
  std::optional<ServerMessage> message;  // nothing when the text did not decode or was not decoded
};

// A small receive buffer lets a test stall the connection quickly by pausing its reading.
enum class ReceiveBuffer { System, Small };
// A caller that sees the same bytes on many connections decodes them once itself.
enum class Decoding { Each, ByCaller };
// Whether to accept WebSocket compression when the server offers it, as the game does.
enum class Compression { Off, Accept };

struct ConnectOptions {
  ReceiveBuffer receive_buffer = ReceiveBuffer::System;
  Decoding decoding = Decoding::Each;
  // The protocol version messages are written and read in; `hello()` names it.
  net::Version version = net::Version::V4;
  Compression compression = Compression::Off;
};

// What the kernel has taken in on a TCP socket, or 0 (socket_bytes.cpp: the kernel's own header
// for it cannot stand beside Asio's).
std::uint64_t socket_bytes_received(int fd);

class GameClient {
 public:
  using Handler = std::function<void(const Received&)>;

  // Connects to ws://HOST:PORT/api/ws and completes the handshake; nothing on failure. Without
  // a handler every message is queued for next().
  static std::shared_ptr<GameClient> connect(boost::asio::io_context& io, const std::string& host,
                                             std::uint16_t port, Handler handler = {},
                                             ConnectOptions options = {});
  ~GameClient();

  // Stops taking messages off the socket (one already being read still arrives) and starts
  // again, as a peer on a link too slow for the server would.
  void pause_reading();
  void resume_reading();

  // In version 5 each `input` is numbered here, from 0, whatever seq it carries.
  void send(const ClientMessage& message);
  // `hello` with the connection's version.
  void hello(std::string session);
  net::Version version() const;
  void send_text(std::string text);
  void send_binary(std::string bytes);
  void close();

  // The next queued message, waiting up to `timeout`; nothing on timeout or once closed and
  // drained.
  std::optional<Received> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the next message of type M, skipping others.
  template <class M>
  std::optional<M> next_of(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      const auto r =
          next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!r) return std::nullopt;
      if (r->message) {
        if (const auto* m = std::get_if<M>(&*r->message)) return *m;
      }
    }
    return std::nullopt;
  }

  bool closed() const;
  // Bytes the kernel has taken in on the connection's socket: what came over the wire, framing
  // and any compression included. Zero once the socket is closed.
  std::uint64_t bytes_received() const;
  // The close code the server sent, or 0.
  std::uint16_t close_code() const;

  struct Impl;

 private:
  explicit GameClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarvex::load
