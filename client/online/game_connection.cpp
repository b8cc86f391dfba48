// The connection thread. Everything runs as coroutines on one io_context owned with the handle:
// a reader keeps exactly one async_read pending, a writer drains the outgoing channel one
// async_write at a time and otherwise sleeps on a timer that `GameConnection::send` cancels from
// the frame loop. Beast stays inside this file; the header only sees the channels.
#include "client/online/asio_prelude.hpp"

#include "client/online/game_connection.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "client/online/catching_up.hpp"
#include "client/online/negotiation.hpp"
#include "core/net/compression.hpp"

namespace tarvex::online {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
using AnyWs = std::variant<std::monostate, std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>>;

// TCP connect and TLS handshake each, and the WebSocket opening handshake.
constexpr std::chrono::seconds kConnectTimeout{10};
// How long a dropped connection waits for the server to answer its Close frame.
constexpr std::chrono::milliseconds kCloseTimeout{500};
// The most a dropped handle waits for the thread once connected.
constexpr std::chrono::milliseconds kDropGrace{1000};
// A larger frame ends the connection instead of growing the buffer without bound.
constexpr std::size_t kMaxMessage = 1u << 20;
constexpr int kMaxRedirects = 3;

auto tie_error(error_code& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}

}  // namespace

namespace detail {

// Shared between the handle and the thread. The handle only touches the atomics and posts to
// the io_context, which is thread-safe; the bell is used on the thread alone.
struct Wakeup {
  asio::io_context io{1};
  asio::steady_timer bell{io};
  std::atomic<bool> ring_pending{false};
  std::atomic<bool> dropped{false};
  std::atomic<bool> ended{false};  // the thread's last act
  std::thread thread;

  // Set by the thread while its connection lives; run on the thread at every wake-up.
  std::function<void()> on_ring;

  void ring() {
    // One wake-up in flight is enough: the writer drains the whole channel when it wakes.
    if (ring_pending.exchange(true)) return;
    asio::post(io, [this] {
      ring_pending.store(false);
      bell.cancel();
      if (on_ring) on_ring();
    });
  }
};

}  // namespace detail

namespace {

enum class Phase { Connecting, Open, Closing };

struct Runner {
  Runner(detail::Wakeup& w, Receiver<ClientMessage> out, Sender<NetEvent> ev)
      : wakeup(w), outgoing(std::move(out)), events(std::move(ev)) {}

  detail::Wakeup& wakeup;
  Receiver<ClientMessage> outgoing;
  Sender<NetEvent> events;
  ssl::context tls{ssl::context::tls_client};
  tcp::resolver resolver{wakeup.io};
  AnyWs ws;  // the stream of the current attempt, then of the open connection
  asio::steady_timer drop_guard{wakeup.io};
  bool guarding = false;
  Phase phase = Phase::Connecting;
  std::optional<std::string> reason;  // set once: the first end wins
  std::string session;
  Negotiation negotiation;
  bool again_as_4 = false;  // the server refused version 5: this connection ends, another starts

  // Once the handle is dropped, whatever the connection is doing (a write to a server that no
  // longer reads, a Close nobody answers, a TLS shutdown) gets a bounded time before the socket
  // is torn down, because the handle waits for this thread.
  void on_ring() {
    if (!wakeup.dropped.load() || reason || guarding) return;
    guarding = true;
    drop_guard.expires_after(kDropGrace);
    drop_guard.async_wait([this](error_code ec) {
      if (!ec) abort_io();
    });
  }

  // Tears the socket down so every pending operation completes at once.
  void abort_io() {
    resolver.cancel();
    std::visit(
        [](auto& p) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(p)>, std::monostate>) {
            error_code ignored;
            beast::get_lowest_layer(*p).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(*p).close();  // the socket and its expiry timer
          }
        },
        ws);
  }

  void finish(std::string why) {
    if (reason) return;
    reason = std::move(why);
    wakeup.bell.cancel();
    drop_guard.cancel();
    abort_io();
    // The WebSocket layer may still hold a handshake timer; dropping the stream ends it, so the
    // loop runs out of work now. Its pending operations only hold weak references to it.
    asio::post(wakeup.io, [this] { ws = std::monostate{}; });
  }
};

std::string host_header(const WsUrl& url) {
  const bool default_port = url.port == (url.secure ? "443" : "80");
  return default_port ? url.host_text : url.host_text + ":" + url.port;
}

bool set_server_name(SSL* handle, const std::string& host) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"  // OpenSSL's macro casts in C style
  return SSL_set_tlsext_host_name(handle, host.c_str()) == 1;
#pragma GCC diagnostic pop
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One attempt's outcome: connected (the stream is in `ws`), redirected, or failed.
struct Redirect {
  std::string location;
};
using AttemptResult = std::expected<std::optional<Redirect>, std::string>;

template <class Ws>
asio::awaitable<AttemptResult> handshake(Ws& ws, const WsUrl& url) {
  beast::get_lowest_layer(ws).expires_never();  // the WebSocket layer keeps its own timers
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = kConnectTimeout;
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws.set_option(limits);
  ws.read_message_max(kMaxMessage);
  ws.auto_fragment(false);  // one queued message, one frame
  websocket::permessage_deflate deflate;
  deflate.client_enable = true;  // used when the server offers it too
  deflate.server_max_window_bits = net::kServerWindowBits;
  deflate.client_max_window_bits = net::kClientWindowBits;
  deflate.memLevel = net::kDeflateMemoryLevel;
  deflate.compLevel = net::kClientDeflateLevel;
  ws.set_option(deflate);

  websocket::response_type response;
  error_code ec;
  co_await ws.async_handshake(response, host_header(url), url.target, tie_error(ec));
  if (!ec) co_return std::nullopt;
  if (ec == websocket::error::upgrade_declined) {
    const unsigned status = response.result_int();
    if (is_redirect(status)) {
      const auto location = response.find(beast::http::field::location);
      if (location == response.end()) {
        co_return std::unexpected(fmt::format("redirect {} without a location", status));
      }
      co_return Redirect{std::string(location->value())};
    }
    co_return std::unexpected(
        fmt::format("the server answered {} {}", status, std::string_view(response.reason())));
  }
  co_return std::unexpected(ec.message());
}

// One input per frame must not wait for the previous one's acknowledgement.
template <class Ws>
void no_delay(Ws& ws) {
  error_code ignored;
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
}

asio::awaitable<AttemptResult> attempt(Runner& r, const WsUrl& url) {
  error_code ec;
  const auto endpoints = co_await r.resolver.async_resolve(url.host, url.port, tie_error(ec));
  if (ec) co_return std::unexpected(ec.message());

  if (!url.secure) {
    auto& ws = *std::get<std::unique_ptr<PlainWs>>(r.ws = std::make_unique<PlainWs>(r.wakeup.io));
    beast::get_lowest_layer(ws).expires_after(kConnectTimeout);
    co_await beast::get_lowest_layer(ws).async_connect(endpoints, tie_error(ec));
    if (ec) co_return std::unexpected(ec.message());
    no_delay(ws);
    co_return co_await handshake(ws, url);
  }

  auto& ws = *std::get<std::unique_ptr<TlsWs>>(r.ws = std::make_unique<TlsWs>(r.wakeup.io, r.tls));
  auto& tls = ws.next_layer();
  error_code ip_check;
  asio::ip::make_address(url.host, ip_check);
  // Server Name Indication carries host names only, never address literals.
  if (ip_check && !set_server_name(tls.native_handle(), url.host)) {
    co_return std::unexpected("cannot set the TLS server name");
  }
  tls.set_verify_mode(ssl::verify_peer);
  tls.set_verify_callback(ssl::host_name_verification(url.host));
  beast::get_lowest_layer(ws).expires_after(kConnectTimeout);
  co_await beast::get_lowest_layer(ws).async_connect(endpoints, tie_error(ec));
  if (ec) co_return std::unexpected(ec.message());
  no_delay(ws);
  beast::get_lowest_layer(ws).expires_after(kConnectTimeout);
  co_await tls.async_handshake(ssl::stream_base::client, tie_error(ec));
  if (ec) co_return std::unexpected(ec.message());
  co_return co_await handshake(ws, url);
}

// Follows up to three redirects; a redirect is a new stream on a new connection.
asio::awaitable<std::expected<void, std::string>> connect(Runner& r, std::string url_text) {
  auto url = parse_ws_url(url_text);
  for (int redirects = 0;; ++redirects) {
    if (!url) co_return std::unexpected(url.error());
    auto result = co_await attempt(r, *url);
    if (!result) co_return std::unexpected(result.error());
    if (!*result) co_return std::expected<void, std::string>{};
    if (redirects == kMaxRedirects) co_return std::unexpected("too many redirects");
    auto next = resolve_redirect(*url, (*result)->location);
    // The session token follows in `hello`, so never let a redirect strip the encryption.
    if (next && url->secure && !next->secure) {
      co_return std::unexpected("refused a redirect from wss to ws");
    }
    url = std::move(next);
  }
}

// While connecting, the only thing the handle can want is to stop: a dropped handle aborts
// the attempt at once instead of waiting for a slow server.
asio::awaitable<void> watch_while_connecting(Runner& r, const std::atomic<bool>& dropped) {
  while (r.phase == Phase::Connecting && !r.reason) {
    if (dropped.load()) {
      r.abort_io();
      co_return;
    }
    error_code ec;
    r.wakeup.bell.expires_at(asio::steady_timer::time_point::max());
    co_await r.wakeup.bell.async_wait(tie_error(ec));
  }
}

// More of the stream is already waiting: the message just read is not the newest.
template <class Ws>
bool more_waiting(Ws& ws) {
  error_code ec;
  const std::size_t waiting = beast::get_lowest_layer(ws).socket().available(ec);
  return !ec && waiting > 0;
}

template <class Ws>
asio::awaitable<void> read_loop(Runner& r, Ws& ws) {
  beast::flat_buffer buffer;
  CatchingUp catching_up(r.negotiation.reading());
  // False when the application no longer listens, a message failed to decode or the version
  // was refused.
  const auto deliver = [&r, &catching_up](CatchingUp::Delivery delivery) {
    if (!delivery) {
      r.finish("bad message from server: " + delivery.error());
      return false;
    }
    for (ServerMessage& message : *delivery) {
      const bool agreed = r.negotiation.agreed().has_value();
      if (r.negotiation.read(message) == Negotiation::Verdict::TryVersion4) {
        r.again_as_4 = true;
        r.wakeup.bell.cancel();  // the writer stops too
        return false;
      }
      if (!agreed && r.negotiation.agreed()) {
        catching_up.speak(*r.negotiation.agreed());
        r.wakeup.bell.cancel();  // what was held may go now
      }
      if (!r.events.send(net_event::Message{std::move(message)})) {
        r.finish("disconnected");  // nobody listens any more
        return false;
      }
    }
    return true;
  };
  for (;;) {
    error_code ec;
    co_await ws.async_read(buffer, tie_error(ec));
    if (r.reason || r.again_as_4) co_return;
    if (ec) {
      if (!deliver(catching_up.flush())) co_return;
      if (ec == websocket::error::closed || r.phase == Phase::Closing) {
        r.finish("disconnected");
      } else if (ec == websocket::error::bad_frame_payload) {
        // The WebSocket layer checks a text frame's UTF-8 itself, before we see the text.
        r.finish("bad message from server: the text is not valid UTF-8");
      } else {
        r.finish("connection lost: " + ec.message());
      }
      co_return;
    }
    // Binary messages are not protocol messages; pings and pongs never reach here.
    if (ws.got_text()) {
      const auto data = buffer.cdata();
      const std::string_view text(static_cast<const char*>(data.data()), data.size());
      if (!deliver(catching_up.take(text, more_waiting(ws)))) co_return;
    }
    buffer.consume(buffer.size());
  }
}

template <class Ws>
asio::awaitable<void> write_loop(Runner& r, Ws& ws) {
  std::optional<ClientMessage> next = r.negotiation.hello(r.session);
  while (!r.reason && !r.again_as_4) {
    if (!next) next = r.negotiation.release();
    if (!next) {
      auto taken = r.outgoing.try_recv();
      if (taken) {
        next = r.negotiation.pass(std::move(*taken));
        continue;
      }
      if (taken.error() == RecvError::Disconnected && !r.negotiation.holding()) {
        // The handle was dropped after everything it queued went out.
        r.phase = Phase::Closing;
        websocket::stream_base::timeout limits{};
        limits.handshake_timeout = kCloseTimeout;
        limits.idle_timeout = websocket::stream_base::none();
        limits.keep_alive_pings = false;
        ws.set_option(limits);
        error_code ignored;
        co_await ws.async_close(websocket::close_reason{}, tie_error(ignored));
        r.finish("disconnected");
        co_return;
      }
      // Nothing queued, or only what waits for `welcome` (a dropped handle's guard bounds that).
      error_code ignored;
      r.wakeup.bell.expires_at(asio::steady_timer::time_point::max());
      co_await r.wakeup.bell.async_wait(tie_error(ignored));
      continue;
    }
    auto text = net::encode(*next, r.negotiation.agreed().value_or(r.negotiation.asked()));
    next.reset();
    if (!text) {
      r.finish(std::move(text.error()));
      co_return;
    }
    ws.text(true);
    error_code ec;
    co_await ws.async_write(asio::buffer(*text), tie_error(ec));
    if (r.reason || r.again_as_4) co_return;
    if (ec) {
      r.finish("connection lost: " + ec.message());
      co_return;
    }
  }
}

asio::awaitable<void> run(Runner& r, std::string url, const std::atomic<bool>& dropped) {
  for (;;) {
    asio::co_spawn(r.wakeup.io, watch_while_connecting(r, dropped), asio::detached);
    auto connected = co_await connect(r, url);
    if (!connected) {
      r.finish("cannot connect: " + connected.error());
      co_return;
    }
    if (r.reason) co_return;
    r.phase = Phase::Open;
    r.wakeup.bell.cancel();  // lets the connect watcher go
    co_await std::visit(
        [&](auto& p) -> asio::awaitable<void> {
          if constexpr (std::is_same_v<std::decay_t<decltype(p)>, std::monostate>) {
            co_return;
          } else {
            asio::co_spawn(r.wakeup.io, read_loop(r, *p), asio::detached);
            co_await write_loop(r, *p);
          }
        },
        r.ws);
    if (r.reason || !r.again_as_4) co_return;
    // Refused: the server speaks only version 4. Once more in that version, with every message
    // held so far.
    r.again_as_4 = false;
    r.negotiation.to_version_4();
    r.abort_io();
    r.ws = std::monostate{};
    r.phase = Phase::Connecting;
  }
}

void thread_main(detail::Wakeup& wakeup, const std::atomic<bool>& dropped, std::string url,
                 std::string session, net::Version newest, Receiver<ClientMessage> outgoing,
                 Sender<NetEvent> events) {
  std::string reason;
  try {
    Runner r{wakeup, std::move(outgoing), events};
    r.session = std::move(session);
    r.negotiation = Negotiation(newest);
    // Without a usable trust store every certificate fails verification: "cannot connect".
    error_code no_store;
    r.tls.set_default_verify_paths(no_store);
    r.tls.set_verify_mode(ssl::verify_peer);
    asio::co_spawn(wakeup.io, run(r, std::move(url), dropped), [&r](std::exception_ptr failure) {
      if (!failure) return;
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        r.finish(std::string("connection lost: ") + e.what());
      }
    });
    wakeup.on_ring = [&r] { r.on_ring(); };
    wakeup.io.run();
    wakeup.on_ring = nullptr;
    reason = r.reason.value_or("disconnected");
  } catch (const std::exception& e) {
    reason = std::string("connection lost: ") + e.what();
  }
  events.send(net_event::Closed{std::move(reason)});
}

}  // namespace

GameConnection::GameConnection(Sender<ClientMessage> outgoing, Receiver<NetEvent> events,
                               std::shared_ptr<detail::Wakeup> wakeup)
    : outgoing_(std::move(outgoing)), events_(std::move(events)), wakeup_(std::move(wakeup)) {}

GameConnection GameConnection::open(std::string_view server, std::string_view session,
                                    net::Version newest) {
  return open_url(websocket_url(server), session, newest);
}

GameConnection GameConnection::open_url(std::string url, std::string_view session,
                                        net::Version newest) {
  auto [out_tx, out_rx] = channel<ClientMessage>();
  auto [ev_tx, ev_rx] = channel<NetEvent>();
  auto wakeup = std::make_shared<detail::Wakeup>();
  Sender<NetEvent> if_no_thread = ev_tx;
  try {
    // The thread shares the state, so a thread left behind at exit never outlives it.
    wakeup->thread = std::thread([w = wakeup, url = std::move(url), session = std::string(session),
                                  newest, rx = std::move(out_rx), tx = std::move(ev_tx)]() mutable {
      thread_main(*w, w->dropped, std::move(url), std::move(session), newest, std::move(rx),
                  std::move(tx));
      w->ended.store(true);
    });
  } catch (const std::system_error& e) {
    // The system has no thread to spare: the connection ends before it began, as any failure to
    // connect does, instead of taking the program down.
    if_no_thread.send(net_event::Closed{std::string("cannot connect: ") + e.what()});
  }
  return GameConnection(std::move(out_tx), std::move(ev_rx), std::move(wakeup));
}

GameConnection::GameConnection(GameConnection&& other) noexcept = default;

GameConnection& GameConnection::operator=(GameConnection&& other) noexcept {
  if (this != &other) {
    shut();
    outgoing_ = std::move(other.outgoing_);
    events_ = std::move(other.events_);
    wakeup_ = std::move(other.wakeup_);
  }
  return *this;
}

GameConnection::~GameConnection() {
  shut();
}

void GameConnection::send(ClientMessage message) {
  if (!wakeup_) return;
  if (outgoing_.send(std::move(message))) wakeup_->ring();
}

void GameConnection::close_in_background() {
  if (!wakeup_) return;
  {
    // Closing the channel is what tells the writer to say goodbye after the backlog.
    auto closed = std::move(outgoing_);
  }
  wakeup_->dropped.store(true);
  wakeup_->ring();
}

bool GameConnection::ended() const {
  return !wakeup_ || !wakeup_->thread.joinable() || wakeup_->ended.load();
}

void GameConnection::shut() {
  if (!wakeup_) return;
  close_in_background();
  if (wakeup_->thread.joinable()) wakeup_->thread.join();
  wakeup_.reset();
}

void GameConnection::leave_behind() {
  if (wakeup_ && wakeup_->thread.joinable()) wakeup_->thread.detach();
}

}  // namespace tarvex::online
