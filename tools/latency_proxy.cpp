#include "client/online/asio_prelude.hpp"

#include "tools/latency_proxy.hpp"

#include <chrono>
#include <deque>
#include <random>
#include <set>

#include <fmt/format.h>

namespace tarvex::latency {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadSize = 16 * 1024;
// Held back in one direction before its sender is no longer read: without a bound a fast sender
// facing a slow reader would fill the memory, where a real link would make the sender wait.
constexpr std::size_t kMostHeld = 1024 * 1024;

auto into(error_code& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}

// What one side sent, due to the other side at `due`; no bytes stands for the end of its stream.
struct Piece {
  Clock::time_point due;
  std::string bytes;
};

struct Direction {
  explicit Direction(const asio::any_io_executor& ex) : to_send(ex), to_read(ex) {}
  std::deque<Piece> pieces;
  std::size_t held = 0;
  Clock::time_point last_due{};
  asio::steady_timer to_send;  // the writer waits on it for a piece, or for the piece's time
  asio::steady_timer to_read;  // the reader waits on it for room
};

}  // namespace

struct Link;

struct Proxy::Shared {
  Shared(asio::io_context& io, const Settings& s) : acceptor(io), settings(s) {}
  tcp::acceptor acceptor;
  tcp::endpoint to;
  Settings settings;
  std::string address;
  std::mt19937_64 random{std::random_device{}()};
  std::set<Link*> links;

  // Never before the last piece's: jitter may bunch pieces together but never swaps them.
  Clock::time_point due_in(Direction& d) {
    using std::chrono::microseconds;
    const auto spread = std::chrono::duration_cast<microseconds>(settings.jitter).count();
    auto due = Clock::now() + settings.delay +
               microseconds(std::uniform_int_distribution<long>(-spread, spread)(random));
    if (due < d.last_due) due = d.last_due;
    d.last_due = due;
    return due;
  }
};

struct Link {
  Link(std::shared_ptr<Proxy::Shared> s, tcp::socket accepted)
      : shared(std::move(s)),
        client(std::move(accepted)),
        server(client.get_executor()),
        up(client.get_executor()),
        down(client.get_executor()) {
    shared->links.insert(this);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() { shared->links.erase(this); }

  // A reset rather than a clean close: to both ends it looks like the link failing, which is
  // what a cut stands for and what a failure on one side means for the other.
  void abort() {
    if (ended) return;
    ended = true;
    error_code ignored;
    for (tcp::socket* s : {&client, &server}) {
      if (s->is_open()) s->set_option(asio::socket_base::linger(true, 0), ignored);
      s->close(ignored);
    }
    for (Direction* d : {&up, &down}) {
      d->to_send.cancel();
      d->to_read.cancel();
    }
  }

  std::shared_ptr<Proxy::Shared> shared;
  tcp::socket client;
  tcp::socket server;
  Direction up;    // from the client to the server
  Direction down;  // from the server to the client
  bool ended = false;
};

namespace {

asio::awaitable<void> take_in(std::shared_ptr<Link> link, tcp::socket& from, Direction& d) {
  std::string buffer(kReadSize, '\0');
  for (;;) {
    error_code ec;
    const std::size_t n = co_await from.async_read_some(asio::buffer(buffer), into(ec));
    if (link->ended) co_return;
    if (ec && ec != asio::error::eof) {
      link->abort();
      co_return;
    }
    d.pieces.push_back({link->shared->due_in(d), ec ? std::string() : buffer.substr(0, n)});
    d.held += n;
    if (d.pieces.size() == 1) d.to_send.cancel();  // the writer was waiting for one
    if (ec) co_return;
    while (d.held > kMostHeld && !link->ended) {
      d.to_read.expires_at(Clock::time_point::max());
      co_await d.to_read.async_wait(into(ec));
    }
  }
}

asio::awaitable<void> give_out(std::shared_ptr<Link> link, tcp::socket& to, Direction& d) {
  while (!link->ended) {
    error_code ec;
    if (d.pieces.empty() || Clock::now() < d.pieces.front().due) {
      d.to_send.expires_at(d.pieces.empty() ? Clock::time_point::max() : d.pieces.front().due);
      co_await d.to_send.async_wait(into(ec));
      continue;
    }
    Piece piece = std::move(d.pieces.front());
    d.pieces.pop_front();
    if (piece.bytes.empty()) {
      // The other side may still send: only this direction ends.
      to.shutdown(tcp::socket::shutdown_send, ec);
      co_return;
    }
    co_await asio::async_write(to, asio::buffer(piece.bytes), into(ec));
    if (ec) {
      link->abort();
      co_return;
    }
    d.held -= piece.bytes.size();
    if (d.held <= kMostHeld) d.to_read.cancel();
  }
}

asio::awaitable<void> forward(std::shared_ptr<Link> link) {
  error_code ec;
  co_await link->server.async_connect(link->shared->to, into(ec));
  if (link->ended) co_return;
  if (ec) {
    fmt::print(stderr, "tarvex-latency: cannot reach {}:{}: {}\n", link->shared->settings.to.host,
               link->shared->settings.to.port, ec.message());
    link->abort();
    co_return;
  }
  // Small writes go at once, or the delay measured would be Nagle's as well as ours.
  link->client.set_option(tcp::no_delay(true), ec);
  link->server.set_option(tcp::no_delay(true), ec);
  const auto ex = link->client.get_executor();
  asio::co_spawn(ex, take_in(link, link->client, link->up), asio::detached);
  asio::co_spawn(ex, give_out(link, link->server, link->up), asio::detached);
  asio::co_spawn(ex, take_in(link, link->server, link->down), asio::detached);
  asio::co_spawn(ex, give_out(link, link->client, link->down), asio::detached);
}

asio::awaitable<void> accept_all(std::shared_ptr<Proxy::Shared> shared) {
  asio::steady_timer pause(shared->acceptor.get_executor());
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await shared->acceptor.async_accept(into(ec));
    if (ec == asio::error::operation_aborted || !shared->acceptor.is_open()) co_return;
    if (ec) {
      // Out of files, most likely: waiting lets connections end and give theirs back.
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(into(ec));
      continue;
    }
    asio::co_spawn(shared->acceptor.get_executor(),
                   forward(std::make_shared<Link>(shared, std::move(socket))), asio::detached);
  }
}

std::expected<tcp::endpoint, std::string> endpoint_of(const Endpoint& e) {
  error_code ec;
  const auto address = asio::ip::make_address(e.host, ec);
  if (ec) return std::unexpected(fmt::format("not an IP address: {}", e.host));
  return tcp::endpoint(address, e.port);
}

}  // namespace

std::expected<Proxy, std::string> Proxy::open(asio::io_context& io, const Settings& settings) {
  auto shared = std::make_shared<Shared>(io, settings);
  const auto listen = endpoint_of(settings.listen);
  const auto to = endpoint_of(settings.to);
  if (!listen || !to) return std::unexpected(listen ? to.error() : listen.error());
  shared->to = *to;
  error_code ec;
  if (shared->acceptor.open(listen->protocol(), ec); !ec) {
    shared->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    shared->acceptor.bind(*listen, ec);
  }
  if (!ec) shared->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return std::unexpected(fmt::format("cannot listen on {}:{}: {}", settings.listen.host,
                                       settings.listen.port, ec.message()));
  }
  const auto bound = shared->acceptor.local_endpoint(ec);
  const std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                                   : bound.address().to_string();
  shared->address = fmt::format("{}:{}", host, bound.port());
  return Proxy(std::move(shared));
}

Proxy::Proxy(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

const std::string& Proxy::address() const {
  return shared_->address;
}

void Proxy::start() {
  asio::co_spawn(shared_->acceptor.get_executor(), accept_all(shared_), asio::detached);
}

std::size_t Proxy::cut() {
  const std::set<Link*> open = shared_->links;
  for (Link* link : open) link->abort();
  return open.size();
}

}  // namespace tarvex::latency
