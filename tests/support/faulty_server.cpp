#include "client/online/asio_prelude.hpp"

#include "tests/support/faulty_server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <boost/beast/http.hpp>

namespace tarvex::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Request = http::request<http::string_body>;

namespace {

// A connection's thread and what the server's destructor needs to end it.
struct Live {
  std::mutex mutex;
  int fd = -1;  // the accepted socket while it is open
  asio::io_context io{1};
  std::thread thread;

  void end() {
    std::lock_guard lock(mutex);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  void forget_fd() {
    std::lock_guard lock(mutex);
    fd = -1;
  }
};

}  // namespace

struct FaultyServer::Impl {
  Fault fault = Fault::Stall;
  std::atomic<bool> stopping{false};
  asio::io_context accept_io;
  tcp::acceptor acceptor{accept_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread accept_thread;

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable stopped;
  std::vector<std::shared_ptr<Live>> live;
  std::vector<HttpRecord> requests;
  int websockets_heard = 0;

  void wait_until_stopping() {
    std::unique_lock lock(mutex);
    stopped.wait(lock, [this] { return stopping.load(); });
  }
  void accept_loop();
  // `socket` stays open until the caller has forgotten its descriptor, so the destructor never
  // shuts down a descriptor number that has been handed out again.
  void serve(Live& live_one, tcp::socket& socket);
};

void FaultyServer::Impl::accept_loop() {
  while (!stopping) {
    auto live_one = std::make_shared<Live>();
    error_code ec;
    tcp::socket socket(live_one->io);
    acceptor.accept(socket, ec);
    if (ec) continue;
    std::lock_guard lock(mutex);
    if (stopping) break;
    live_one->fd = socket.native_handle();
    live_one->thread = std::thread([this, l = live_one, s = std::move(socket)]() mutable {
      serve(*l, s);
      l->forget_fd();
    });
    live.push_back(std::move(live_one));
  }
}

void FaultyServer::Impl::serve(Live& live_one, tcp::socket& socket) {
  beast::flat_buffer buffer;
  Request request;
  error_code ec;
  http::read(socket, buffer, request, ec);
  if (ec) return;
  const bool upgrade = websocket::is_upgrade(request);
  {
    std::lock_guard lock(mutex);
    requests.push_back(
        {std::string(request.method_string()), std::string(request.target()), upgrade});
  }
  if (fault == Fault::OlderServer) {
    http::response<http::string_body> answer{http::status::not_found, request.version()};
    answer.set(http::field::content_type, "application/json");
    answer.body() = R"({"error":"not found"})";
    answer.keep_alive(false);
    answer.prepare_payload();
    http::write(socket, answer, ec);
    return;
  }
  if (fault == Fault::SilentGame && upgrade && request.target() == "/api/ws") {
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(request, ec);
    // The client's first frame arriving (unread) means it saw the handshake complete.
    while (!ec && !stopping && ws.next_layer().available(ec) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!ec && !stopping) {
      std::lock_guard lock(mutex);
      ++websockets_heard;
    }
    wait_until_stopping();
    live_one.forget_fd();  // before `ws` closes the socket
    return;
  }
  wait_until_stopping();
}

FaultyServer::FaultyServer(Fault fault) : impl_(std::make_unique<Impl>()) {
  impl_->fault = fault;
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

// A thread that cannot be joined here would be a broken test machine; ending the test program
// then is the right outcome.
FaultyServer::~FaultyServer() {  // NOLINT(bugprone-exception-escape)
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopped.notify_all();
  {
    // Wakes the blocking accept.
    asio::io_context io;
    tcp::socket poke(io);
    error_code ec;
    poke.connect(impl_->acceptor.local_endpoint(), ec);
    impl_->accept_thread.join();
  }
  std::vector<std::shared_ptr<Live>> all;
  {
    std::lock_guard lock(impl_->mutex);
    all = impl_->live;
  }
  for (const auto& l : all) l->end();
  for (const auto& l : all) {
    if (l->thread.joinable()) l->thread.join();
  }
}

std::uint16_t FaultyServer::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::string FaultyServer::url() const {
  return fmt::format("http://127.0.0.1:{}", port());
}

std::vector<HttpRecord> FaultyServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

int FaultyServer::websockets_heard() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->websockets_heard;
}

}  // namespace tarvex::testing
