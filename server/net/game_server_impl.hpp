// The game server's shared part, private to its implementation: the lobby on its strand and
// the connections it knows, as the connections see them. Included by the game server's own files
// only.
#pragma once

#include "server/net/asio_prelude.hpp"

#include <atomic>
#include <deque>
#include <map>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/net/compression.hpp"
#include "server/base/log.hpp"
#include "server/cluster/hub.hpp"
#include "server/cluster/link.hpp"
#include "server/net/game_server.hpp"
#include "server/net/snapshot_delta.hpp"

namespace tarvex::server::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using rooms::ConnId;
using rooms::Frame;
using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::io_context::executor_type>;

// The WebSocket compression a game connection offers (see compression.hpp for the sizes).
inline websocket::permessage_deflate offered() {
  websocket::permessage_deflate deflate;
  deflate.server_enable = true;
  deflate.server_max_window_bits = tarvex::net::kServerWindowBits;
  deflate.client_max_window_bits = tarvex::net::kClientWindowBits;
  deflate.memLevel = tarvex::net::kDeflateMemoryLevel;
  deflate.compLevel = tarvex::net::kDeflateLevel;
  return deflate;
}

// One connection as the lobby sees it: thread-safe entry points that hop to its own strand.
class Conn {
 public:
  virtual ~Conn() = default;
  virtual void deliver(Frame frame, bool droppable) = 0;
  virtual void refuse(std::string message) = 0;
  // The server is stopping: close with 1001 once what is queued is sent.
  virtual void go_away() = 0;
};

struct GameServer::Impl : rooms::Sink, std::enable_shared_from_this<GameServer::Impl> {
  asio::io_context& io;
  asio::thread_pool& workers;
  accounts::Accounts& accounts;
  base::Metrics& metrics;
  Strand strand;  // the lobby's
  rooms::Lobby lobby;
  std::map<ConnId, std::weak_ptr<Conn>> conns;  // on the lobby's strand only
  std::atomic<ConnId> next_id{1};
  std::atomic<int> live{0};  // connections not yet let go
  asio::steady_timer ticker;
  tarvex::net::Version newest_protocol;  // the newest a `hello` may name
  Deltas deltas;                         // version 5's snapshots, made once for every member
  // With a cluster: the line to Redis, and what the lobby's strand keeps of the other nodes.
  std::unique_ptr<cluster::Link> link;
  std::unique_ptr<cluster::ClusterHub> hub;

  Impl(asio::io_context& i, asio::thread_pool& w, accounts::Accounts& a, base::Metrics& m,
       rooms::MatchSetup setup)
      : io(i),
        workers(w),
        accounts(a),
        metrics(m),
        strand(asio::make_strand(i)),
        lobby(std::move(setup), *this, m),
        ticker(strand),
        newest_protocol(lobby.setup().newest_protocol) {}

  void send(ConnId to, Frame frame, bool droppable) override {
    if (const auto it = conns.find(to); it != conns.end()) {
      if (const auto conn = it->second.lock()) conn->deliver(std::move(frame), droppable);
    } else if (hub && hub->relays(to)) {
      hub->send(to, std::move(frame), droppable);
    }
  }
  void refuse(ConnId to, std::string_view message) override {
    if (const auto it = conns.find(to); it != conns.end()) {
      if (const auto conn = it->second.lock()) conn->refuse(std::string(message));
    } else if (hub && hub->relays(to)) {
      hub->refuse(to, message);
    }
  }
  void room_closed(std::string_view code) override {
    if (link) link->release_room(std::string(code));
  }
  void seat_held(const std::string& account_id, const std::string& code,
                 std::chrono::seconds hold) override {
    if (link) link->hold_seat(account_id, code, static_cast<int>(hold.count()));
  }
  void public_room(const std::string& code, std::size_t humans, std::size_t free_seats) override {
    if (link) link->offer_room(code, humans, free_seats);
  }
  void seat_freed(const std::string& account_id, const std::string& code) override {
    if (link) link->free_seat(account_id, code);
  }

  // On the lobby's strand: what this node's own connections say and do.
  // `older`: the account's connection that the cluster's directory named before this one.
  void welcome(ConnId conn, const std::string& account_id, const std::string& username,
               const std::optional<cluster::Holder>& older, tarvex::net::Version version,
               rooms::Arrival arrival, const std::optional<cluster::SeatAt>& seat_at) {
    if (hub) {
      hub->welcome(conn, account_id, username, older, version, arrival, seat_at);
    } else {
      lobby.welcome(conn, account_id, username, rooms::Greeting::Send, version, arrival);
    }
  }
  // Whether the request waits for another node's answer; `settled` is called when it comes.
  bool receive(ConnId conn, const ClientMessage& message, const cluster::Prepared& prepared,
               std::function<void()> settled = {}) {
    if (hub) return hub->receive(conn, message, prepared, std::move(settled));
    lobby.receive(conn, message);
    return false;
  }
  void disconnected(ConnId conn, rooms::Ending ending) {
    if (hub) {
      hub->disconnected(conn, ending);
    } else {
      lobby.disconnected(conn, ending);
    }
  }

  std::expected<void, std::string> join_cluster(std::string_view url, std::string node);

  // Runs `work` on the lobby's strand.
  template <class Work>
  void in_lobby(Work work) {
    asio::post(strand, std::move(work));
  }

  asio::awaitable<void> tick() {
    constexpr auto kStep = std::chrono::nanoseconds(1'000'000'000 / versus::kStepsPerSecond);
    auto next = Clock::now();
    for (;;) {
      next += kStep;
      const auto now = Clock::now();
      // Far behind (a paused machine): start again from now rather than stepping in a burst.
      if (now - next > std::chrono::milliseconds(250)) next = now + kStep;
      ticker.expires_at(next);
      error_code ec;
      co_await ticker.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      lobby.step(Clock::now());
    }
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream stream, BeastRequest request, std::string after);
};

}  // namespace tarvex::server::net
