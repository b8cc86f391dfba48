#include <utility>  // must precede Asio 1.74 under C++23 with g++ 12

// Asio's scheduler trips this flow-based warning once inlined here; the code is Asio's own.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "server/game_server.hpp"

#include <atomic>
#include <deque>
#include <map>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "server/input_limiter.hpp"
#include "server/log.hpp"

namespace tarvex::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::io_context::executor_type>;

namespace {

// About one second of snapshots; a member further behind than this skips snapshots.
constexpr std::size_t kQueueBound = 32;
// Answers and room updates cannot be skipped; a peer that lets this many pile up (by asking
// for pongs it never reads, say) is not keeping up.
constexpr std::size_t kControlQueueBound = 8 * kQueueBound;
// The kernel would otherwise grow a socket's send buffer to megabytes, hiding a minute of
// snapshots from the bound above. This still covers a busy match over a long round trip.
constexpr int kSocketSendBytes = 128 * 1024;

// One connection as the lobby sees it: thread-safe entry points that hop to its own strand.
class Conn {
 public:
  virtual ~Conn() = default;
  virtual void deliver(Frame frame, bool droppable) = 0;
  virtual void refuse(std::string message) = 0;
};

}  // namespace

struct GameServer::Impl : Sink {
  asio::io_context& io;
  asio::thread_pool& workers;
  Accounts& accounts;
  Metrics& metrics;
  Strand strand;  // the lobby's
  Lobby lobby;
  std::map<ConnId, std::weak_ptr<Conn>> conns;  // on the lobby's strand only
  std::atomic<ConnId> next_id{1};
  asio::steady_timer ticker;

  Impl(asio::io_context& i, asio::thread_pool& w, Accounts& a, Metrics& m, MatchSetup setup)
      : io(i),
        workers(w),
        accounts(a),
        metrics(m),
        strand(asio::make_strand(i)),
        lobby(std::move(setup), *this, m),
        ticker(strand) {}

  void send(ConnId to, Frame frame, bool droppable) override {
    if (const auto it = conns.find(to); it != conns.end()) {
      if (const auto conn = it->second.lock()) conn->deliver(std::move(frame), droppable);
    }
  }
  void refuse(ConnId to, std::string_view message) override {
    if (const auto it = conns.find(to); it != conns.end()) {
      if (const auto conn = it->second.lock()) conn->refuse(std::string(message));
    }
  }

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
  asio::awaitable<void> serve(Stream stream, BeastRequest request);
};

namespace {

template <class Stream>
class ConnOf final : public Conn, public std::enable_shared_from_this<ConnOf<Stream>> {
 public:
  ConnOf(GameServer::Impl& server, Stream stream, ConnId id)
      : server_(server),
        ws_(std::move(stream)),
        id_(id),
        wake_(ws_.get_executor()),
        hello_timer_(ws_.get_executor()),
        flush_timer_(ws_.get_executor()) {}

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

  asio::awaitable<void> run(BeastRequest request);

 private:
  void enqueue(Frame frame, bool droppable) {
    if (closing_) return;
    if (droppable && queue_.size() >= kQueueBound) {
      const auto now = Clock::now();
      if (!stalled_since_) stalled_since_ = now;
      if (now - *stalled_since_ >= kTooSlowAfter) refuse_now("connection too slow");
      return;
    }
    if (!droppable && queue_.size() >= kControlQueueBound) return refuse_now("connection too slow");
    queue_.push_back(std::move(frame));
    wake_.cancel();
  }

  void refuse_now(std::string_view message) {
    give_up(message, frame_of(server_message::Error{std::string(message)}));
  }
  // Every refusal: logged, nothing more read, and the writer closes once it has sent `last`
  // (if any).
  void give_up(std::string_view reason, Frame last) {
    if (closing_) return;
    log_line({{"event", "refused"}, {"connection", id_}, {"reason", reason}});
    queue_.clear();
    if (last) queue_.push_back(std::move(last));
    closing_ = true;
    wake_.cancel();
    // A peer that reads nothing cannot stop us leaving: the socket goes after a grace period.
    auto guard = std::make_shared<asio::steady_timer>(ws_.get_executor(), std::chrono::seconds(2));
    guard->async_wait([self = this->shared_from_this(), guard](const error_code&) {
      error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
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
      const Frame frame = queue_.front();
      queue_.pop_front();
      ws_.text(true);
      error_code ec;
      co_await ws_.async_write(asio::buffer(*frame), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        closing_ = true;
        co_return;
      }
      server_.metrics.add("tarvex_messages_total", R"(direction="out")");
      if (queue_.size() < kQueueBound) stalled_since_.reset();
    }
    error_code ec;
    co_await ws_.async_close(close_code_, asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> hello_deadline() {
    auto self = this->shared_from_this();
    hello_timer_.expires_after(kHelloWithin);
    error_code ec;
    co_await hello_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!ec && !said_hello_) refuse_now("no hello within 10 seconds");
  }

  void verify_hello(client_message::Hello hello);
  void pass_on(ClientMessage message) {
    if (const auto* input = std::get_if<client_message::Input>(&message)) return take_input(*input);
    server_.in_lobby([self = this->shared_from_this(), m = std::move(message)] {
      self->server_.lobby.receive(self->id_, m);
    });
  }
  // As pass_on, but the next message is read only once the lobby has handled this one: a peer
  // asking for rooms faster than the lobby makes them must not queue work ahead of the matches.
  asio::awaitable<void> hand_over(ClientMessage message) {
    if (const auto* input = std::get_if<client_message::Input>(&message)) {
      take_input(*input);
      co_return;
    }
    co_await asio::co_spawn(server_.strand,
                            receive_in_lobby(this->shared_from_this(), std::move(message)),
                            asio::use_awaitable);
  }
  static asio::awaitable<void> receive_in_lobby(std::shared_ptr<ConnOf> self,
                                                ClientMessage message) {
    self->server_.lobby.receive(self->id_, message);
    co_return;
  }
  void take_input(const client_message::Input& input);
  void apply(const InputLimiter::Verdict& verdict);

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

  GameServer::Impl& server_;
  websocket::stream<Stream> ws_;
  ConnId id_;
  std::deque<Frame> queue_;
  bool closing_ = false;
  bool said_hello_ = false;
  bool verified_ = false;               // the hello's session was accepted
  std::vector<ClientMessage> backlog_;  // messages that came while it was being checked
  std::optional<Clock::time_point> stalled_since_;
  asio::steady_timer wake_;
  asio::steady_timer hello_timer_;
  asio::steady_timer flush_timer_;
  InputLimiter inputs_;
  websocket::close_code close_code_ = websocket::close_code::policy_error;
};

template <class Stream>
void ConnOf<Stream>::verify_hello(client_message::Hello hello) {
  said_hello_ = true;
  hello_timer_.cancel();
  if (hello.version != net::kProtocolVersion) return refuse_now("unsupported protocol version");
  auto self = this->shared_from_this();
  asio::post(server_.workers, [self, session = std::move(hello.session)] {
    const auto account = self->server_.accounts.session_account(session);
    asio::post(self->ws_.get_executor(), [self, account] {
      if (!account || !*account) return self->refuse_now("please sign in again");
      if (!(*account)->username) return self->refuse_now("pick a user name first");
      if (self->closing_) return;
      self->server_.in_lobby([self, id = self->id_, acc = **account] {
        self->server_.lobby.welcome(id, acc.id, *acc.username);
      });
      // What arrived while the session was being looked up follows the welcome, in order.
      self->verified_ = true;
      for (auto& waiting : std::exchange(self->backlog_, {})) self->pass_on(std::move(waiting));
    });
  });
}

template <class Stream>
void ConnOf<Stream>::take_input(const client_message::Input& input) {
  apply(inputs_.offer(input.input, Clock::now()));
}

template <class Stream>
void ConnOf<Stream>::apply(const InputLimiter::Verdict& verdict) {
  if (verdict.dropped) server_.metrics.add("tarvex_inputs_dropped_total");
  if (verdict.apply) {
    server_.in_lobby([self = this->shared_from_this(),
                      message = ClientMessage(client_message::Input{*verdict.apply})] {
      self->server_.lobby.receive(self->id_, message);
    });
  }
  // A replaced input was held already, so the timer is set for this very moment.
  if (!verdict.flush_at || verdict.dropped) return;
  flush_timer_.expires_at(*verdict.flush_at);
  flush_timer_.async_wait([self = this->shared_from_this()](const error_code& ec) {
    if (!ec) self->apply(self->inputs_.flush(Clock::now()));
  });
}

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
  co_await ws_.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  server_.in_lobby(
      [&server = server_, id = id_, weak = std::weak_ptr<Conn>(self)] { server.conns[id] = weak; });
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
      close_code_ = websocket::close_code::too_big;
      give_up("message too big", nullptr);
      break;
    }
    server_.metrics.add("tarvex_messages_total", R"(direction="in")");
    if (!ws_.got_text()) {
      refuse_now("binary frames are not part of the protocol");
      break;
    }
    const auto data = buffer.data();
    auto message = net::decode_client_message(
        std::string_view(static_cast<const char*>(data.data()), data.size()));
    if (!message) {
      refuse_now("bad message: " + message.error());
      break;
    }
    if (auto* hello = std::get_if<client_message::Hello>(&*message); hello && !said_hello_) {
      verify_hello(std::move(*hello));
      continue;
    }
    if (!said_hello_) {
      refuse_now("say hello first");
      break;
    }
    if (const auto* ping = std::get_if<client_message::Ping>(&*message)) {
      enqueue(frame_of(server_message::Pong{ping->sent}), false);
    } else if (!verified_) {
      if (backlog_.size() < kMostInputsPerSecond) backlog_.push_back(std::move(*message));
    } else {
      co_await hand_over(std::move(*message));
    }
  }
  hello_timer_.cancel();
  flush_timer_.cancel();
  server_.in_lobby([&server = server_, id = id_] {
    server.lobby.disconnected(id);
    server.conns.erase(id);
  });
  // The writer finishes what is queued (an error, say), closes and lets go of the connection.
  closing_ = true;
  wake_.cancel();
}

}  // namespace

template <class Stream>
asio::awaitable<void> GameServer::Impl::serve(Stream stream, BeastRequest request) {
  auto conn = std::make_shared<ConnOf<Stream>>(*this, std::move(stream), next_id.fetch_add(1));
  co_await conn->run(std::move(request));
}

GameServer::GameServer(asio::io_context& io, asio::thread_pool& workers, Accounts& accounts,
                       Metrics& metrics, MatchSetup setup)
    : impl_(std::make_shared<Impl>(io, workers, accounts, metrics, std::move(setup))) {
  declare_game_metrics(metrics);
}

GameServer::~GameServer() = default;

void GameServer::start() {
  asio::co_spawn(impl_->strand, impl_->tick(), asio::detached);
}

asio::awaitable<void> GameServer::serve(beast::tcp_stream stream, BeastRequest request) {
  co_await impl_->serve(std::move(stream), std::move(request));
}

asio::awaitable<void> GameServer::serve(beast::ssl_stream<beast::tcp_stream> stream,
                                        BeastRequest request) {
  co_await impl_->serve(std::move(stream), std::move(request));
}

}  // namespace tarvex::server
