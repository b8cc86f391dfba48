// The one WebSocket connection to the game server. A background thread does all network work on
// its own event loop; the frame loop only queues messages and polls events, never waiting.
// Queuing a message wakes the thread at once, so each one goes out as soon as it is queued, and
// an idle connection sleeps in the kernel until the server or the application has something.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/net/protocol.hpp"

namespace tarvex::online {

namespace net_event {
// One decoded server message, in arrival order. A snapshot may carry first the events of
// snapshots whose states were skipped while the client caught up with the stream.
struct Message {
  ServerMessage message;
};
// The connection has ended; always the last event of a connection.
struct Closed {
  std::string reason;
};
}  // namespace net_event

using NetEvent = std::variant<net_event::Message, net_event::Closed>;

// The WebSocket address for a server base URL: trailing slashes go, "https://" becomes
// "wss://", "http://" becomes "ws://", anything else stays, then "/api/ws" is appended.
std::string websocket_url(std::string_view server);

// A WebSocket address taken apart for connecting.
struct WsUrl {
  bool secure = false;    // "wss"
  std::string host;       // for resolving and certificate checks: no brackets around IPv6
  std::string host_text;  // as written in the URL, for the Host header
  std::string port;       // "80" or "443" unless given
  std::string target;     // path and query, at least "/"
  friend bool operator==(const WsUrl&, const WsUrl&) = default;
};

// Accepts "ws://" and "wss://" URLs with a host, an optional port and an optional path; the
// error is one line. Credentials in the URL are refused: they would go nowhere.
std::expected<WsUrl, std::string> parse_ws_url(std::string_view url);

// Where a redirect's Location leads from `from`: absolute ("http", "https", "ws", "wss"),
// scheme-relative ("//host/...") or a path on the same server.
std::expected<WsUrl, std::string> resolve_redirect(const WsUrl& from, std::string_view location);

namespace detail {
struct Wakeup;
}

// The frame loop's handle. Dropping it sends what is still queued, closes the WebSocket (a Close
// frame without a status code) and joins the thread: at once when idle on a responsive server,
// within about a second when the server never answers the Close, and a connection attempt is
// aborted on the spot (only a host-name lookup in progress cannot be interrupted).
class GameConnection {
 public:
  // Returns at once; connecting, TLS and the handshake happen on the thread, which sends
  // `hello` (the newest protocol version, `session`) before anything else. What is queued
  // before `welcome` waits for it and then goes out in the version it names; a server that
  // refuses the version is connected to once more with version 4 (see negotiation.hpp). The
  // `welcome` delivered tells the application which version it plays in.
  // `newest` is the version asked for first; a client that numbers no inputs asks for 4.
  static GameConnection open(std::string_view server, std::string_view session,
                             net::Version newest = net::kNewestVersion);
  // Opens the WebSocket URL as given, without deriving it from a server base URL.
  static GameConnection open_url(std::string url, std::string_view session,
                                 net::Version newest = net::kNewestVersion);

  GameConnection(GameConnection&&) noexcept;
  GameConnection& operator=(GameConnection&&) noexcept;
  GameConnection(const GameConnection&) = delete;
  GameConnection& operator=(const GameConnection&) = delete;
  ~GameConnection();

  // Queues the message and wakes the thread; never blocks, never fails. After the connection
  // has ended the message is silently dropped.
  void send(ClientMessage message);

  // The next event if one is ready; never waits.
  std::expected<NetEvent, RecvError> try_recv() { return events_.try_recv(); }
  Receiver<NetEvent>& events() { return events_; }

  // Starts what dropping does without waiting for it: what is queued goes out, the WebSocket
  // closes and the thread ends on its own. Nothing more can be sent.
  void close_in_background();
  // The thread has finished (or never started): dropping the handle now never waits.
  bool ended() const;

 private:
  friend class Closing;
  GameConnection(Sender<ClientMessage> outgoing, Receiver<NetEvent> events,
                 std::shared_ptr<detail::Wakeup> wakeup);
  void shut();
  // Lets the thread run on by itself, holding everything it uses.
  void leave_behind();

  Sender<ClientMessage> outgoing_;
  Receiver<NetEvent> events_;
  std::shared_ptr<detail::Wakeup> wakeup_;
};

// Connections closed without waiting for them, so the frame never waits for a goodbye. The
// frame drops the ones that have ended; destroying the list gives the rest a bounded time to
// end before the program does, so no connection thread outlives `main` and the TLS library's
// clean-up. Only a connection stuck in a host-name lookup, which cannot be interrupted, is left
// behind after that time, holding everything it uses.
class Closing {
 public:
  static constexpr std::chrono::milliseconds kLimit{2000};

  Closing() = default;
  Closing(Closing&&) noexcept = default;
  Closing& operator=(Closing&&) noexcept;
  ~Closing();

  void add(GameConnection connection);
  void drop_ended();
  std::size_t size() const { return connections_.size(); }

 private:
  void finish_all();

  std::vector<GameConnection> connections_;
};

}  // namespace tarvex::online
