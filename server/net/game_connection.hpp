// One game connection on its own strand: reading, rate limits, hello, the queue of frames
// to write and the close. Private to the game server: included by its own files only.
#pragma once

#include "server/base/texts.hpp"
#include "server/net/game_server_impl.hpp"
#include "server/net/input_limiter.hpp"
#include "server/net/prefixed_stream.hpp"
#include "server/net/request_budget.hpp"
#include "server/net/snapshot_delta.hpp"
#include "server/net/snapshot_merge.hpp"

namespace tarvex::server::net {

// About one second of snapshots; a member further behind than this skips snapshots.
constexpr std::size_t kQueueBound = 32;
// Answers and room updates cannot be skipped; a peer that lets this many pile up (by asking
// for pongs it never reads, say) is not keeping up.
constexpr std::size_t kControlQueueBound = 8 * kQueueBound;
// The kernel would otherwise grow a socket's send buffer to megabytes, hiding a minute of
// snapshots from the bound above. This still covers a busy match over a long round trip.
constexpr int kSocketSendBytes = 128 * 1024;
// Rooms are made, joined and left a few times a minute; past this a client only writes log lines.
constexpr double kRoomRequestsPerSecond = 5;
constexpr double kRoomRequestBurst = 20;
constexpr std::string_view kTooManyRoomRequests = "too many room requests";
constexpr std::string_view kShuttingDown = "the server is shutting down";
constexpr std::string_view kTooSlow = "connection too slow";
// How long a leaving connection gives its peer to take what is queued and answer the close.
constexpr auto kLetGoAfter = std::chrono::seconds(2);

// A frame waiting to be written; snapshots may be merged while the member is behind.
struct Queued {
  Frame frame;
  bool droppable = false;
  bool merged = false;  // snapshots before it were merged into it
};

template <class Stream>
class ConnOf final : public Conn, public std::enable_shared_from_this<ConnOf<Stream>> {
 public:
  ConnOf(std::shared_ptr<GameServer::Impl> server, Stream stream, ConnId id)
      : server_(std::move(server)),
        ws_(std::move(stream)),
        id_(id),
        wake_(ws_.get_executor()),
        hello_timer_(ws_.get_executor()),
        flush_timer_(ws_.get_executor()),
        settle_timer_(ws_.get_executor()),
        let_go_timer_(ws_.get_executor()) {
    ++server_->live;
  }
  ~ConnOf() override { --server_->live; }

  websocket::stream<Stream>& ws() { return ws_; }

  void deliver(Frame frame, bool droppable) override {
    asio::post(ws_.get_executor(),
               [self = this->shared_from_this(), frame = std::move(frame), droppable]() mutable {
                 self->enqueue(std::move(frame), droppable);
               });
  }
  void refuse(std::string message) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), message = std::move(message)] {
      self->refuse_now(message);
    });
  }
  void go_away() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      if (self->closing_) return;
      self->close_reason_ =
          websocket::close_reason(websocket::close_code::going_away,
                                  beast::string_view(kShuttingDown.data(), kShuttingDown.size()));
      self->leave();
    });
  }

  asio::awaitable<void> run(BeastRequest request);

 private:
  void enqueue(Frame frame, bool droppable) {
    if (closing_) return;
    bool merged = false;
    if (droppable && queue_.size() >= kQueueBound) {
      const auto now = Clock::now();
      if (!stalled_since_) stalled_since_ = now;
      if (now - *stalled_since_ >= kTooSlowAfter) return refuse_now(kTooSlow);
      // The newest queued snapshot gives way to this one, handing its events on.
      const auto last =
          std::find_if(queue_.rbegin(), queue_.rend(), [](const Queued& q) { return q.droppable; });
      merged = true;
      if (last != queue_.rend()) {
        frame = merge_snapshots(last->frame, frame, version_);
        queue_.erase(std::next(last).base());
      }
      server_->metrics.add("tarvex_snapshots_skipped_total");
    }
    if (!droppable && queue_.size() >= kControlQueueBound) return refuse_now(kTooSlow);
    queue_.push_back({std::move(frame), droppable, merged});
    wake_.cancel();
  }

  void refuse_now(std::string_view message) {
    give_up(message, rooms::frame_of(server_message::Error{std::string(message)}));
  }
  // Every refusal: logged, nothing more read, and the writer closes once it has sent `last`
  // (if any).
  void give_up(std::string_view reason, Frame last) {
    if (closing_) return;
    base::log_line({{"event", "refused"}, {"connection", id_}, {"reason", reason}});
    // Displaced by the account's newer sign-in, it broke no rule either: whether its seat is
    // given up is the newer sign-in's to say.
    broke_rules_ = reason != kTooSlow && reason != base::kSignedInElsewhere;
    queue_.clear();
    if (last) queue_.push_back({std::move(last), false});
    leave();
  }
  // Nothing more is read; the writer sends what is queued and closes.
  void leave() {
    closing_ = true;
    wake_.cancel();
    settle_timer_.cancel();
    // A peer that reads nothing cannot stop us leaving: the socket goes after a grace period.
    // Weak: a peer that answers our close lets the connection go at once, not when this fires.
    let_go_timer_.expires_after(kLetGoAfter);
    let_go_timer_.async_wait([weak = this->weak_from_this()](const error_code& ec) {
      const auto self = weak.lock();
      if (ec || !self) return;
      error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

  // Version 5 sends each snapshot as a delta on the one this connection sent before.
  Frame for_wire(const Queued& q) {
    if (version_ < tarvex::net::Version::V5) return q.frame;
    using Sent = MemberDeltas::Sent;
    return deltas_.wire(server_->deltas, q.frame,
                        !q.droppable ? Sent::Control
                        : q.merged   ? Sent::SnapshotAfterGap
                                     : Sent::Snapshot);
  }

  asio::awaitable<void> write_loop() {
    auto self = this->shared_from_this();
    for (;;) {
      if (queue_.empty()) {
        if (closing_) break;
        wake_.expires_at(Clock::time_point::max());
        error_code ec;
        co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      const Frame frame = for_wire(queue_.front());
      queue_.pop_front();
      ws_.text(true);
      error_code ec;
      co_await ws_.async_write(asio::buffer(*frame), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        closing_ = true;
        co_return;
      }
      server_->metrics.add("tarvex_messages_total", R"(direction="out")");
      server_->metrics.add("tarvex_bytes_sent_total", {}, static_cast<double>(frame->size()));
      if (queue_.size() < kQueueBound) stalled_since_.reset();
    }
    error_code ec;
    co_await ws_.async_close(close_reason_, asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> hello_deadline() {
    auto self = this->shared_from_this();
    hello_timer_.expires_after(kHelloWithin);
    error_code ec;
    co_await hello_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!ec && !said_hello_) refuse_now("no hello within 10 seconds");
  }

  // game_connection_hello.hpp. Nothing more is read until the session is looked up, so nothing
  // sent meanwhile is lost.
  asio::awaitable<void> verify_hello(client_message::Hello hello);
  // The next message is read only once the lobby has handled this one: a peer asking for rooms
  // faster than the lobby makes them must not queue work ahead of the matches.
  asio::awaitable<void> hand_over(ClientMessage message) {
    if (const auto* input = std::get_if<client_message::Input>(&message)) {
      take_input(*input);
      co_return;
    }
    if (!room_requests_.take(Clock::now())) {
      refuse_now(kTooManyRoomRequests);
      co_return;
    }
    cluster::Prepared prepared;
    if (server_->link) {
      auto ask = [link = server_->link.get(), &message]() -> asio::awaitable<cluster::Prepared> {
        co_return cluster::ClusterHub::prepare(*link, message);
      };
      prepared = co_await asio::co_spawn(server_->workers, std::move(ask), asio::use_awaitable);
    }
    settled_ = false;
    const bool waits = co_await asio::co_spawn(
        server_->strand,
        receive_in_lobby(this->shared_from_this(), std::move(message), std::move(prepared)),
        asio::use_awaitable);
    if (waits && !settled_ && !closing_) {
      // A join sent to the room's node: what comes next applies once it is answered. A node
      // that dies is noticed within seconds; this only bounds the wait past that.
      settle_timer_.expires_after(std::chrono::seconds(15));
      error_code ec;
      co_await settle_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (!settled_ && !closing_) {
        server_->in_lobby([&server = *server_, id = id_] { server.hub->give_up(id); });
      }
    }
  }
  static asio::awaitable<bool> receive_in_lobby(std::shared_ptr<ConnOf> self, ClientMessage message,
                                                cluster::Prepared prepared) {
    co_return self->server_->receive(self->id_, message, prepared,
                                     [weak = std::weak_ptr<ConnOf>(self)] {
                                       if (const auto conn = weak.lock()) {
                                         asio::post(conn->ws_.get_executor(), [conn] {
                                           conn->settled_ = true;
                                           conn->settle_timer_.cancel();
                                         });
                                       }
                                     });
  }
  // game_connection_inputs.hpp
  void take_input(const client_message::Input& input);
  void apply(const InputLimiter::Verdict& verdict);
  void apply_numbered(const InputLimiter::Verdict& verdict, std::uint64_t seq);

  enum class MessageSize { Fits, TooBig };
  // One whole message into `buffer`, holding at most one byte more than the limit.
  asio::awaitable<MessageSize> read_message(beast::flat_buffer& buffer, error_code& ec) {
    buffer.clear();
    do {
      co_await ws_.async_read_some(buffer, kMaxMessageBytes + 1 - buffer.size(),
                                   asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return MessageSize::Fits;
      if (buffer.size() > kMaxMessageBytes) co_return MessageSize::TooBig;
    } while (!ws_.is_message_done());
    co_return MessageSize::Fits;
  }

  // Owned, not borrowed: the io_context is destroyed after the game server, and a handler it
  // still holds then (the close guard's, a coroutine's) may be the last owner of this
  // connection, whose destructor still counts it out here.
  std::shared_ptr<GameServer::Impl> server_;
  websocket::stream<Stream> ws_;
  ConnId id_;
  std::deque<Queued> queue_;
  bool closing_ = false;
  bool said_hello_ = false;
  bool broke_rules_ = false;  // refused for what it sent, not for being slow or displaced
  // What this connection's `hello` named; messages are read and written in it.
  tarvex::net::Version version_ = tarvex::net::Version::V4;
  std::uint64_t next_seq_ = 0;  // version 5: the number the next input must carry
  MemberDeltas deltas_;         // version 5: what the last snapshot sent was, for the next delta
  std::optional<Clock::time_point> stalled_since_;
  asio::steady_timer wake_;
  asio::steady_timer hello_timer_;
  asio::steady_timer flush_timer_;
  asio::steady_timer settle_timer_;
  asio::steady_timer let_go_timer_;
  bool settled_ = false;  // the last request's answer from another node has come
  InputLimiter inputs_;
  RequestBudget room_requests_{kRoomRequestsPerSecond, kRoomRequestBurst};
  websocket::close_reason close_reason_{websocket::close_code::policy_error};
  std::string claimed_account_;  // in the cluster's directory, written on a worker before use
};

template <class Stream>
asio::awaitable<void> ConnOf<Stream>::run(BeastRequest request) {
  auto self = this->shared_from_this();
  // The limit is ours (see read_message); Beast's own only cuts off absurd frame headers early.
  ws_.read_message_max(16 * kMaxMessageBytes);
  ws_.auto_fragment(false);  // one message, one frame
  error_code ignored;
  // The HTTP layer's deadline would otherwise end the game 30 s in; the WebSocket's own
  // timeouts below take over.
  beast::get_lowest_layer(ws_).expires_never();
  beast::get_lowest_layer(ws_).socket().set_option(
      asio::socket_base::send_buffer_size(kSocketSendBytes), ignored);
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(10);
  timeouts.idle_timeout = std::chrono::seconds(60);
  timeouts.keep_alive_pings = true;
  ws_.set_option(timeouts);
  error_code ec;
  if (server_->lobby.setup().compression == rooms::Compression::On) ws_.set_option(offered());
  co_await ws_.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  server_->in_lobby([&server = *server_, id = id_, weak = std::weak_ptr<Conn>(self)] {
    server.conns[id] = weak;
  });
  asio::co_spawn(ws_.get_executor(), write_loop(), asio::detached);
  asio::co_spawn(ws_.get_executor(), hello_deadline(), asio::detached);

  beast::flat_buffer buffer;
  while (!closing_) {
    const auto size = co_await read_message(buffer, ec);
    if (ec || closing_) break;
    if (size == MessageSize::TooBig) {
      // Beast's own limit closes the socket with the rest of the message unread, and the reset
      // that follows can overtake the close frame. The writer's close reads the peer's frames
      // up to its close reply first, so the peer learns why.
      close_reason_ = websocket::close_reason(websocket::close_code::too_big);
      give_up("message too big", nullptr);
      break;
    }
    server_->metrics.add("tarvex_messages_total", R"(direction="in")");
    if (!ws_.got_text()) {
      refuse_now("binary frames are not part of the protocol");
      break;
    }
    const auto data = buffer.data();
    auto message = tarvex::net::decode_client_message(
        std::string_view(static_cast<const char*>(data.data()), data.size()), version_);
    if (!message) {
      refuse_now("bad message: " + message.error());
      break;
    }
    if (auto* hello = std::get_if<client_message::Hello>(&*message); hello && !said_hello_) {
      // The hello was read as the oldest version reads it; one naming a newer version is read
      // again in that version, for the keys it added.
      if (const auto named = tarvex::net::known_version(hello->version);
          named && *named != version_ && *named <= server_->newest_protocol) {
        auto again = tarvex::net::decode_client_message(
            std::string_view(static_cast<const char*>(data.data()), data.size()), *named);
        if (!again) {
          refuse_now("bad message: " + again.error());
          break;
        }
        *message = std::move(*again);
        hello = std::get_if<client_message::Hello>(&*message);
      }
      if (!hello) {
        refuse_now("say hello first");
        break;
      }
      co_await verify_hello(std::move(*hello));
      continue;
    }
    if (!said_hello_) {
      refuse_now("say hello first");
      break;
    }
    if (const auto* ping = std::get_if<client_message::Ping>(&*message)) {
      enqueue(rooms::frame_of(server_message::Pong{ping->sent}), false);
    } else {
      co_await hand_over(std::move(*message));
    }
  }
  hello_timer_.cancel();
  flush_timer_.cancel();
  settle_timer_.cancel();
  // A peer refused for breaking the rules has left; one that went quiet, too slow for its
  // snapshots or lost, has dropped and may come back to its seat.
  const auto ending = broke_rules_ ? rooms::Ending::Left : rooms::Ending::Dropped;
  server_->in_lobby([&server = *server_, id = id_, ending] {
    server.disconnected(id, ending);
    server.conns.erase(id);
  });
  if (server_->link && !claimed_account_.empty()) {
    server_->link->release_account(claimed_account_, id_);
  }
  // The writer finishes what is queued (an error, say), closes and lets go of the connection.
  closing_ = true;
  wake_.cancel();
}

template <class Stream>
asio::awaitable<void> GameServer::Impl::serve(Stream stream, BeastRequest request,
                                              std::string after) {
  // What the client sent after the upgrade request, without waiting for the answer, is the
  // start of its first message.
  auto conn = std::make_shared<ConnOf<PrefixedStream<Stream>>>(
      shared_from_this(), PrefixedStream<Stream>(std::move(stream), std::move(after)),
      next_id.fetch_add(1));
  co_await conn->run(std::move(request));
}

}  // namespace tarvex::server::net

#include "server/net/game_connection_hello.hpp"
#include "server/net/game_connection_inputs.hpp"
