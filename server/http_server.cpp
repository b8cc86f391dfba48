#include <utility>  // must precede Asio 1.74 under C++23 with g++ 12

// Asio's scheduler trips this flow-based warning once inlined here; the code is Asio's own.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "server/http_server.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "server/game_server.hpp"
#include "server/http_reader.hpp"
#include "server/log.hpp"

namespace tarvex::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr auto kStopGrace = std::chrono::seconds(4);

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

}  // namespace

struct HttpServer::Impl {
  asio::io_context io{};
  asio::thread_pool workers;
  // The accept loop and the stop signal run on different threads; the acceptor is touched on
  // this strand only.
  asio::strand<asio::io_context::executor_type> accept_strand{asio::make_strand(io)};
  tcp::acceptor acceptor{accept_strand};
  std::optional<ssl::context> tls;
  Accounts& accounts;
  Metrics& metrics;
  int network_threads;
  std::string url;
  std::atomic<bool> stopping{false};
  std::atomic<int> in_flight{0};
  GameServer game;

  Impl(const ListenConfig& config, Accounts& a, Metrics& m, MatchSetup setup)
      : workers(static_cast<std::size_t>(config.worker_threads)),
        accounts(a),
        metrics(m),
        network_threads(config.network_threads),
        game(io, workers, a, m, std::move(setup)) {}

  template <class Stream>
  asio::awaitable<void> serve(Stream stream);
  template <class Stream>
  asio::awaitable<bool> answer(Stream& stream, const BeastRequest* request, std::string_view method,
                               std::string_view route, HttpResponse response,
                               Clock::time_point started);
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> stop_when_idle();
};

template <class Stream>
asio::awaitable<bool> HttpServer::Impl::answer(Stream& stream, const BeastRequest* request,
                                               std::string_view method, std::string_view route,
                                               HttpResponse response, Clock::time_point started) {
  http::response<http::string_body> res{static_cast<http::status>(response.status),
                                        request ? request->version() : 11};
  res.set(http::field::content_type,
          beast::string_view(response.content_type.data(), response.content_type.size()));
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(request && request->keep_alive() && !stopping.load());
  res.body() = std::move(response.body);
  res.prepare_payload();
  beast::get_lowest_layer(stream).expires_after(kIdleTimeout);
  error_code ec;
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  metrics.add("tarvex_http_requests_total",
              label("route", route) + "," + label("status", std::to_string(response.status)));
  log_line({{"method", method}, {"route", route}, {"status", response.status}, {"ms", ms}});
  co_return !ec && res.keep_alive();
}

template <class Stream>
asio::awaitable<void> HttpServer::Impl::serve(Stream stream) {
  beast::flat_buffer buffer;
  error_code peer_ec;
  const auto remote = beast::get_lowest_layer(stream).socket().remote_endpoint(peer_ec);
  const std::string peer = peer_ec ? std::string() : remote.address().to_string();
  for (;;) {
    RequestReader reader;
    auto state = RequestReader::State::NeedMore;
    for (;;) {
      if (buffer.size() > 0) {
        const auto data = buffer.data();
        std::size_t used = 0;
        state = reader.feed({static_cast<const char*>(data.data()), data.size()}, used);
        buffer.consume(used);
        if (state != RequestReader::State::NeedMore) break;
      }
      beast::get_lowest_layer(stream).expires_after(kIdleTimeout);
      error_code ec;
      const std::size_t n = co_await stream.async_read_some(
          buffer.prepare(8192), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;  // closed, reset or idle too long: nothing owed
      buffer.commit(n);
    }
    const auto started = Clock::now();
    if (state == RequestReader::State::Failed) {
      // g++ 12 mishandles non-trivial temporaries inside co_await expressions: name them.
      const unsigned status = reader.failure_status();
      HttpResponse refusal = error_response(status, failure_text(status));
      co_await answer(stream, nullptr, "?", "other", std::move(refusal), started);
      co_return;
    }
    BeastRequest& request = reader.request();
    const auto target = request.target();
    const std::string_view route = route_of({target.data(), target.size()});
    if (route == "/api/ws" && beast::websocket::is_upgrade(request)) {
      log_line({{"method", "GET"}, {"route", route}, {"status", 101}, {"ms", 0.0}});
      BeastRequest upgrade = std::move(request);
      co_await game.serve(std::move(stream), std::move(upgrade));
      co_return;
    }
    HttpResponse response;
    in_flight.fetch_add(1);
    HttpRequest account_request = to_http_request(request);
    account_request.peer = peer;
    if (route == "/healthz") {
      response = accounts.handle(account_request);
    } else {
      auto work = [this, req = std::move(account_request)]() -> asio::awaitable<HttpResponse> {
        co_return accounts.handle(req);
      };
      auto on_worker = asio::co_spawn(workers, std::move(work), asio::use_awaitable);
      response = co_await std::move(on_worker);
    }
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

asio::awaitable<void> HttpServer::Impl::accept_loop() {
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(
        asio::make_strand(io), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!acceptor.is_open()) co_return;
      continue;  // a connection that failed while being accepted; keep listening
    }
    socket.set_option(tcp::no_delay(true), ec);
    const auto executor = socket.get_executor();
    auto guarded = [](auto work) -> asio::awaitable<void> {
      try {
        co_await std::move(work);
      } catch (const std::exception&) {
        // One connection's failure (out of memory, a buffer limit) ends that connection only.
      }
    };
    if (!tls) {
      asio::co_spawn(executor, guarded(serve(beast::tcp_stream(std::move(socket)))),
                     asio::detached);
      continue;
    }
    asio::co_spawn(executor, guarded([](Impl& self, tcp::socket s) -> asio::awaitable<void> {
                     beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(s)),
                                                                 *self.tls);
                     beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
                     error_code hs;
                     co_await stream.async_handshake(ssl::stream_base::server,
                                                     asio::redirect_error(asio::use_awaitable, hs));
                     if (hs) co_return;
                     co_await self.serve(std::move(stream));
                   }(*this, std::move(socket))),
                   asio::detached);
  }
}

asio::awaitable<void> HttpServer::Impl::stop_when_idle() {
  const auto deadline = Clock::now() + kStopGrace;
  asio::steady_timer timer(io);
  while (in_flight.load() > 0 && Clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(20));
    error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  io.stop();
}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(const ListenConfig& config,
                                                                         Accounts& accounts,
                                                                         Metrics& metrics,
                                                                         MatchSetup setup) {
  auto impl = std::make_unique<Impl>(config, accounts, metrics, std::move(setup));
  error_code ec;
  const auto address =
      asio::ip::make_address(config.host == "localhost" ? "127.0.0.1" : config.host, ec);
  if (ec) return std::unexpected(fmt::format("not an IP address: {}", config.host));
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
  const tcp::endpoint endpoint(address, config.port);
  auto& acceptor = impl->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); !ec) {
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
  }
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("cannot listen on {}: {}", config.host, ec.message()));
  const auto bound = acceptor.local_endpoint(ec);
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  impl->url = fmt::format("{}://{}:{}", config.tls ? "https" : "http", host, bound.port());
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

void HttpServer::run() {
  Impl& impl = *impl_;
  asio::signal_set signals(impl.io, SIGINT, SIGTERM);
  signals.async_wait([&impl](const error_code& ec, int) {
    if (ec) return;
    impl.stopping = true;
    asio::post(impl.accept_strand, [&impl] {
      error_code ignored;
      impl.acceptor.close(ignored);
    });
    asio::co_spawn(impl.io, impl.stop_when_idle(), asio::detached);
  });
  asio::co_spawn(impl.accept_strand, impl.accept_loop(), asio::detached);
  impl.game.start();
  std::vector<std::thread> threads;
  for (int i = 1; i < impl.network_threads; ++i) threads.emplace_back([&impl] { impl.io.run(); });
  impl.io.run();
  for (auto& t : threads) t.join();
  impl.workers.join();
}

}  // namespace tarvex::server
