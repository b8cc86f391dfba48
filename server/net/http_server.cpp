#include "server/net/asio_prelude.hpp"

#include "server/net/http_server.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "server/base/log.hpp"
#include "server/net/connection_slots.hpp"
#include "server/net/game_server.hpp"
#include "server/net/http_reader.hpp"

namespace tarvex::server::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// A whole request, head and body, from the moment the server waits for it (idle time on a kept
// connection included): a client dripping bytes holds its socket no longer than this.
constexpr auto kRequestWithin = std::chrono::seconds(5);
constexpr auto kWriteWithin = std::chrono::seconds(30);
constexpr auto kStopGrace = std::chrono::seconds(2);
// Accepting again after running out of files or letting a connection go at the cap: from the
// first, doubling to the last. The first is short because each place freed lets one queued
// client in, and a burst of attackers can queue hundreds ahead of a real one.
constexpr auto kFirstAcceptPause = std::chrono::microseconds(100);
constexpr auto kCapCheckEvery = std::chrono::milliseconds(10);
constexpr auto kLongestAcceptPause = std::chrono::milliseconds(500);

// Which routes a listener serves.
enum class Listener { Main, MetricsOnly };
enum class Peer { Loopback, Elsewhere };

bool out_of_files(const error_code& ec) {
  return ec == asio::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

std::string_view failure_text(unsigned status) {
  switch (status) {
    case 413:
      return "the request body is too large";
    case 431:
      return "the request headers are too large";
    default:
      return "malformed request";
  }
}

std::string_view method_name(const BeastRequest& request) {
  const auto verb = request.method_string();
  return std::string_view(verb.data(), verb.size());
}

// After a refusal: closing with the client's bytes unread would reset the connection, and the
// reset can overtake the answer. Stop sending and read a little more, discarding it.
template <class Stream>
asio::awaitable<void> linger(Stream& stream) {
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(1));
    std::array<char, 8192> discard;
    for (std::size_t total = 0; !ec && total < 1024 * 1024;) {
      total += co_await stream.async_read_some(asio::buffer(discard),
                                               asio::redirect_error(asio::use_awaitable, ec));
    }
  }
}

}  // namespace

struct HttpServer::Impl {
  // Before the io_context, so it outlives it: the coroutines the io_context still holds when it
  // goes hand their slots back as they are destroyed.
  ConnectionSlots slots;
  asio::io_context io{};
  asio::thread_pool workers;
  // The accept loop and the stop signal run on different threads; the acceptor is touched on
  // this strand only.
  asio::strand<asio::io_context::executor_type> accept_strand{asio::make_strand(io)};
  tcp::acceptor acceptor{accept_strand};
  tcp::acceptor metrics_acceptor{accept_strand};
  std::string metrics_url;
  std::optional<ssl::context> tls;
  accounts::Accounts& accounts;
  base::Metrics& metrics;
  int network_threads;
  std::string url;
  std::atomic<bool> stopping{false};
  Clock::time_point asked_to_stop{};  // written by whoever stops first, read after io.run()
  std::atomic<int> in_flight{0};
  std::optional<asio::posix::stream_descriptor> parent;
  GameServer game;

  Impl(const ListenConfig& config, accounts::Accounts& a, base::Metrics& m, rooms::MatchSetup setup,
       std::size_t cap)
      : slots(cap),
        workers(static_cast<std::size_t>(config.worker_threads)),
        accounts(a),
        metrics(m),
        network_threads(config.network_threads),
        game(io, workers, a, m, std::move(setup)) {}

  template <class Stream>
  asio::awaitable<void> serve(Stream stream, Listener listener, Peer peer);
  asio::awaitable<base::HttpResponse> respond(const BeastRequest& request, std::string_view route,
                                              Listener listener, Peer peer,
                                              const std::string& address);
  template <class Stream>
  asio::awaitable<bool> answer(Stream& stream, const BeastRequest* request, std::string_view method,
                               std::string_view route, base::HttpResponse response,
                               Clock::time_point started);
  asio::awaitable<void> accept_loop(tcp::acceptor& from, Listener listener);
  asio::awaitable<void> stop_when_idle();
  asio::awaitable<void> watch_parent();
  void begin_stop();
};

template <class Stream>
asio::awaitable<bool> HttpServer::Impl::answer(Stream& stream, const BeastRequest* request,
                                               std::string_view method, std::string_view route,
                                               base::HttpResponse response,
                                               Clock::time_point started) {
  http::response<http::string_body> res{static_cast<http::status>(response.status),
                                        request ? request->version() : 11};
  res.set(http::field::content_type,
          beast::string_view(response.content_type.data(), response.content_type.size()));
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(request && request->keep_alive() && !stopping.load());
  res.body() = std::move(response.body);
  res.prepare_payload();
  beast::get_lowest_layer(stream).expires_after(kWriteWithin);
  error_code ec;
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  metrics.add(
      "tarvex_http_requests_total",
      base::label("route", route) + "," + base::label("status", std::to_string(response.status)));
  base::log_line({{"method", method}, {"route", route}, {"status", response.status}, {"ms", ms}});
  co_return !ec && res.keep_alive();
}

template <class Stream>
asio::awaitable<void> HttpServer::Impl::serve(Stream stream, Listener listener, Peer peer) {
  beast::flat_buffer buffer;
  auto& socket = beast::get_lowest_layer(stream).socket();
  error_code address_ec;
  const auto remote = socket.remote_endpoint(address_ec);
  const std::string address = address_ec ? std::string() : remote.address().to_string();
  for (;;) {
    RequestReader reader;
    auto state = RequestReader::State::NeedMore;
    {
      // Touched on this connection's strand only: the reading below and a let-go posted here.
      auto reading = std::make_shared<bool>(true);
      // Let go from the accept strand, maybe after this connection has ended: the executor is
      // copied now, and the socket touched only on its own strand while still reading.
      const ConnectionSlots::Waiting waiting(slots, [reading, &socket, on = socket.get_executor()] {
        asio::post(on, [reading, &socket] {
          error_code ignored;
          if (*reading) socket.close(ignored);
        });
      });
      const struct Done {
        std::shared_ptr<bool> flag;
        ~Done() { *flag = false; }
      } done{reading};
      beast::get_lowest_layer(stream).expires_after(kRequestWithin);
      for (;;) {
        if (buffer.size() > 0) {
          const auto data = buffer.data();
          std::size_t used = 0;
          state = reader.feed({static_cast<const char*>(data.data()), data.size()}, used);
          buffer.consume(used);
          if (state != RequestReader::State::NeedMore) break;
        }
        error_code ec;
        const std::size_t n = co_await stream.async_read_some(
            buffer.prepare(8192), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;  // closed, reset, too slow or let go: nothing owed
        buffer.commit(n);
      }
    }
    const auto started = Clock::now();
    if (state == RequestReader::State::Failed) {
      // g++ 12 mishandles non-trivial temporaries inside co_await expressions: name them.
      const unsigned status = reader.failure_status();
      base::HttpResponse refusal = base::error_response(status, failure_text(status));
      co_await answer(stream, nullptr, "?", "other", std::move(refusal), started);
      co_await linger(stream);
      co_return;
    }
    BeastRequest& request = reader.request();
    const auto target = request.target();
    const std::string_view route = base::route_of({target.data(), target.size()});
    if (listener == Listener::Main && route == "/api/ws" && beast::websocket::is_upgrade(request)) {
      base::log_line({{"method", "GET"}, {"route", route}, {"status", 101}, {"ms", 0.0}});
      BeastRequest upgrade = std::move(request);
      const auto rest = buffer.data();
      std::string after(static_cast<const char*>(rest.data()), rest.size());
      co_await game.serve(std::move(stream), std::move(upgrade), std::move(after));
      co_return;
    }
    in_flight.fetch_add(1);
    base::HttpResponse response = co_await respond(request, route, listener, peer, address);
    const bool again = co_await answer(stream, &request, method_name(request), route,
                                       std::move(response), started);
    in_flight.fetch_sub(1);
    if (!again) break;
  }
  error_code ec;
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  } else {
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<base::HttpResponse> HttpServer::Impl::respond(const BeastRequest& request,
                                                              std::string_view route,
                                                              Listener listener, Peer peer,
                                                              const std::string& address) {
  const bool metrics_here =
      listener == Listener::MetricsOnly
          ? route == "/metrics" || route == "/healthz"
          : route != "/metrics" || (metrics_url.empty() && peer == Peer::Loopback);
  if (!metrics_here) co_return base::error_response(404, "not found");
  base::HttpRequest req = to_http_request(request);
  req.peer = address;
  if (route == "/healthz") co_return accounts.handle(req);
  // A sign-in whose key is still to be fetched waits here, holding no thread.
  auto fetched = std::make_shared<std::atomic<bool>>(false);
  if (accounts.wait_for_keys(req, [fetched] { *fetched = true; })) {
    asio::steady_timer poll(co_await asio::this_coro::executor);
    while (!fetched->load()) {
      poll.expires_after(std::chrono::milliseconds(10));
      error_code ec;
      co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  auto work = [this, req = std::move(req)]() -> asio::awaitable<base::HttpResponse> {
    co_return accounts.handle(req);
  };
  auto on_worker = asio::co_spawn(workers, std::move(work), asio::use_awaitable);
  co_return co_await std::move(on_worker);
}

asio::awaitable<void> HttpServer::Impl::accept_loop(tcp::acceptor& from, Listener listener) {
  asio::steady_timer pause(accept_strand);
  auto pause_for = [&pause](Clock::duration how_long) -> asio::awaitable<void> {
    pause.expires_after(how_long);
    error_code ignored;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  };
  Clock::duration next_pause = kFirstAcceptPause;
  bool short_of_files = false;
  for (;;) {
    // At the cap, the longest-waiting request gives its place up; with none waiting, every
    // connection is busy and new ones wait in the listen queue.
    while (slots.full() && from.is_open()) {
      // A connection let go closes on its own strand at once; one with none to let go waits.
      co_await pause_for(slots.let_go_oldest() ? kFirstAcceptPause : kCapCheckEvery);
    }
    error_code ec;
    tcp::socket socket = co_await from.async_accept(asio::make_strand(io),
                                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!from.is_open()) co_return;
      if (!out_of_files(ec)) continue;  // a connection that failed while being accepted
      // The waiting connection stays queued and the acceptor would report it again at once:
      // free a file and wait a little instead of spinning.
      if (!short_of_files) base::log_line({{"event", "accept_failed"}, {"reason", ec.message()}});
      short_of_files = true;
      slots.let_go_oldest();
      co_await pause_for(next_pause);
      next_pause = std::min<Clock::duration>(next_pause * 2, kLongestAcceptPause);
      continue;
    }
    short_of_files = false;
    next_pause = kFirstAcceptPause;
    socket.set_option(tcp::no_delay(true), ec);
    const auto remote = socket.remote_endpoint(ec);
    const Peer peer =
        !ec && loopback_peer(remote.address().to_string()) ? Peer::Loopback : Peer::Elsewhere;
    const auto executor = socket.get_executor();
    // Counted from the accept on, not from when the connection's strand first runs it.
    auto slot = std::make_shared<ConnectionSlots::Slot>(slots);
    auto guarded = [](std::shared_ptr<ConnectionSlots::Slot>, auto work) -> asio::awaitable<void> {
      try {
        co_await std::move(work);
      } catch (const std::exception&) {
        // One connection's failure (out of memory, a buffer limit) ends that connection only.
      }
    };
    if (!tls || listener == Listener::MetricsOnly) {
      asio::co_spawn(executor,
                     guarded(slot, serve(beast::tcp_stream(std::move(socket)), listener, peer)),
                     asio::detached);
      continue;
    }
    asio::co_spawn(executor,
                   guarded(slot,
                           [](Impl& self, tcp::socket s, Peer who) -> asio::awaitable<void> {
                             beast::ssl_stream<beast::tcp_stream> stream(
                                 beast::tcp_stream(std::move(s)), *self.tls);
                             beast::get_lowest_layer(stream).expires_after(kRequestWithin);
                             error_code hs;
                             co_await stream.async_handshake(
                                 ssl::stream_base::server,
                                 asio::redirect_error(asio::use_awaitable, hs));
                             if (hs) co_return;
                             co_await self.serve(std::move(stream), Listener::Main, who);
                           }(*this, std::move(socket), peer)),
                   asio::detached);
  }
}

asio::awaitable<void> HttpServer::Impl::stop_when_idle() {
  const auto deadline = Clock::now() + kStopGrace;
  asio::steady_timer timer(io);
  while ((in_flight.load() > 0 || game.connections() > 0) && Clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(20));
    error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  io.stop();
}

// A signal and the parent's pipe can both ask, on different threads; the first one stops.
void HttpServer::Impl::begin_stop() {
  if (stopping.exchange(true)) return;
  asked_to_stop = Clock::now();
  asio::post(accept_strand, [this] {
    error_code ignored;
    acceptor.close(ignored);
    metrics_acceptor.close(ignored);
  });
  game.shut_down();
  asio::co_spawn(io, stop_when_idle(), asio::detached);
}

// The parent writes nothing; whatever arrives is dropped, and only the end (or a failure to
// read, which means the same) counts.
asio::awaitable<void> HttpServer::Impl::watch_parent() {
  std::array<char, 64> discard;
  error_code ec;
  while (!ec) {
    co_await parent->async_read_some(asio::buffer(discard),
                                     asio::redirect_error(asio::use_awaitable, ec));
  }
  if (stopping.load()) co_return;
  base::log_line({{"event", "parent_gone"}});
  begin_stop();
}

namespace {

// Binds and listens; the URL it is reached at (port 0 picks one), or the reason it cannot.
std::expected<std::string, std::string> listen_on(tcp::acceptor& acceptor, const Address& where,
                                                  std::string_view scheme) {
  error_code ec;
  const auto address =
      asio::ip::make_address(where.host == "localhost" ? "127.0.0.1" : where.host, ec);
  if (ec) return std::unexpected(fmt::format("not an IP address: {}", where.host));
  const tcp::endpoint endpoint(address, where.port);
  if (acceptor.open(endpoint.protocol(), ec); !ec) {
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
  }
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("cannot listen on {}: {}", where.host, ec.message()));
  const auto bound = acceptor.local_endpoint(ec);
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return fmt::format("{}://{}:{}", scheme, host, bound.port());
}

}  // namespace

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(
    const ListenConfig& config, accounts::Accounts& accounts, base::Metrics& metrics,
    rooms::MatchSetup setup) {
  const std::size_t cap =
      config.max_connections.value_or(default_max_connections(raise_open_file_limit()));
  auto impl = std::make_unique<Impl>(config, accounts, metrics, std::move(setup), cap);
  error_code ec;
  if (config.tls) {
    impl->tls.emplace(ssl::context::tls_server);
    impl->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                           ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                           ssl::context::no_tlsv1_1);
    impl->tls->use_certificate_chain_file(config.tls->certificate.string(), ec);
    if (ec) return std::unexpected(fmt::format("cannot use the TLS certificate: {}", ec.message()));
    impl->tls->use_private_key_file(config.tls->key.string(), ssl::context::pem, ec);
    if (ec) return std::unexpected(fmt::format("cannot use the TLS key: {}", ec.message()));
  }
  auto url = listen_on(impl->acceptor, {config.host, config.port}, config.tls ? "https" : "http");
  if (!url) return std::unexpected(url.error());
  impl->url = std::move(*url);
  if (config.metrics) {
    auto metrics_url = listen_on(impl->metrics_acceptor, *config.metrics, "http");
    if (!metrics_url) return std::unexpected("--metrics-listen: " + metrics_url.error());
    impl->metrics_url = std::move(*metrics_url);
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  impl_->io.stop();
  impl_->workers.join();
}

std::string HttpServer::url() const {
  return impl_->url;
}

std::expected<void, std::string> HttpServer::join_cluster(std::string_view url, std::string node) {
  return impl_->game.join_cluster(url, std::move(node));
}

void HttpServer::stop_when_closed(int fd) {
  impl_->parent.emplace(impl_->io, fd);
}

std::string HttpServer::metrics_url() const {
  return impl_->metrics_url;
}

void HttpServer::run() {
  Impl& impl = *impl_;
  asio::signal_set signals(impl.io, SIGINT, SIGTERM);
  signals.async_wait([&impl](const error_code& ec, int) {
    if (!ec) impl.begin_stop();
  });
  if (impl.parent) asio::co_spawn(impl.io, impl.watch_parent(), asio::detached);
  asio::co_spawn(impl.accept_strand, impl.accept_loop(impl.acceptor, Listener::Main),
                 asio::detached);
  if (impl.metrics_acceptor.is_open()) {
    asio::co_spawn(impl.accept_strand,
                   impl.accept_loop(impl.metrics_acceptor, Listener::MetricsOnly), asio::detached);
  }
  impl.game.start();
  std::vector<std::thread> threads;
  for (int i = 1; i < impl.network_threads; ++i) threads.emplace_back([&impl] { impl.io.run(); });
  impl.io.run();
  for (auto& t : threads) t.join();
  impl.workers.join();
  // How long the stop took from the signal: what was cut off at its grace shows here.
  if (impl.stopping) {
    base::log_line(
        {{"event", "stopped"},
         {"ms",
          std::chrono::duration<double, std::milli>(Clock::now() - impl.asked_to_stop).count()}});
  }
}

}  // namespace tarvex::server::net
