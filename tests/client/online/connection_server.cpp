#include "client/online/asio_prelude.hpp"

#include "tests/client/online/connection_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace tarvex::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Works for plain and TLS streams alike, since both offer the same calls and get_lowest_layer
// reaches the TCP socket in either. It keeps a reference, so the stream must outlive it.
template <class Ws>
class PeerOf final : public Peer {
 public:
  explicit PeerOf(Ws& ws) : ws_(ws) {}

  std::optional<std::string> read() override {
    for (;;) {
      // A fresh buffer each round keeps the bytes of a skipped binary message out of the next
      // text.
      beast::flat_buffer buffer;
      error_code ec;
      ws_.read(buffer, ec);
      if (ec) {
        // Beast reports this error after a closing handshake; a cut TCP connection gives another
        // one and leaves the flag false.
        closed_ = ec == websocket::error::closed;
        code_ = static_cast<std::uint16_t>(ws_.reason().code);
        return std::nullopt;
      }
      if (ws_.got_text()) return beast::buffers_to_string(buffer.data());
    }
  }
  void send_text(std::string_view text) override { write(text, true); }
  void send_binary(std::string_view bytes) override { write(bytes, false); }
  void ping() override {
    // Errors are dropped here and in the other sending calls, because the client may already be
    // gone; a script learns of the end through read().
    error_code ec;
    ws_.ping({}, ec);
  }
  void close() override {
    error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }
  void drop() override {
    error_code ec;
    // Goes beneath the WebSocket and TLS layers, so neither gets to send its goodbye.
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close(ec);
  }
  bool client_closed() const override { return closed_; }
  std::uint16_t close_code() const override { return code_; }

 private:
  void write(std::string_view data, bool text) {
    // The stream keeps this mode for later writes, so it is set before each one.
    ws_.text(text);
    error_code ec;
    ws_.write(asio::buffer(data.data(), data.size()), ec);
  }

  Ws& ws_;
  bool closed_ = false;
  std::uint16_t code_ = 0;
};

}  // namespace

struct WsServer::Impl {
  asio::io_context io;
  // Port 0 lets the system choose. The acceptor is already listening once constructed, so port()
  // and client connections work before the thread runs.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::optional<ssl::context> tls;
  Script script;
  std::atomic<bool> stop{false};
  std::atomic<int> current{-1};  // the native socket being served, for shutting it down
  std::atomic<int> accepted{0};
  std::thread thread;

  void serve_one(tcp::socket socket) {
    // Published before the handshakes, so the destructor can also interrupt a client that stalls
    // in one.
    current = socket.native_handle();
    error_code ec;
    if (tls) {
      websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), *tls);
      // Each step runs only if the one before succeeded, so accepted counts no connection that
      // failed TLS or the upgrade.
      ws.next_layer().handshake(ssl::stream_base::server, ec);
      if (!ec) ws.accept(ec);
      if (!ec) {
        ++accepted;
        PeerOf peer(ws);
        script(peer);
      }
      // Cleared while the stream still exists, because the number of a closed descriptor may be
      // given to another one.
      current = -1;
    } else {
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept(ec);
      if (!ec) {
        ++accepted;
        PeerOf peer(ws);
        script(peer);
      }
      current = -1;
    }
  }

  void serve() {
    while (!stop) {
      error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      // Going back to the loop condition is what ends the thread after the destructor's wake-up
      // connection.
      if (ec || stop) continue;
      serve_one(std::move(socket));
    }
  }
};

WsServer::WsServer(Script script, std::optional<TlsFiles> tls) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  if (tls) {
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(tls->certificate.string());
    impl_->tls->use_private_key_file(tls->key.string(), ssl::context::pem);
  }
  // Started last, since the thread reads script and tls without a lock. The raw pointer stays
  // valid because the destructor joins before impl_ is released.
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

// A socket or thread that cannot be ended here would be a broken test machine; ending the test
// program then is the right outcome.
WsServer::~WsServer() {  // NOLINT(bugprone-exception-escape)
  // Must be set before the wake-up, or the thread would serve that connection and block in accept
  // again.
  impl_->stop = true;
  if (const int fd = impl_->current.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  {
    // Wakes the blocking accept.
    asio::io_context io;
    tcp::socket poke(io);
    error_code ec;
    poke.connect(impl_->acceptor.local_endpoint(), ec);
    // Looked at again because a client may have been accepted between the first look and the
    // wake-up.
    if (const int fd = impl_->current.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    impl_->thread.join();
  }
}

std::uint16_t WsServer::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::string WsServer::url(std::string_view host) const {
  return fmt::format("{}://{}:{}/api/ws", impl_->tls ? "wss" : "ws", host, port());
}

int WsServer::accepted() const {
  return impl_->accepted.load();
}

// The kernel completes TCP handshakes for the listen backlog by itself, so clients connect
// although nothing calls accept. The zeroed port asks for a free one, which getsockname then
// reports.
SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // NOLINTBEGIN: the sockets API wants the generic address type.
  ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
  ::listen(fd_, 8);
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
  // NOLINTEND
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
  ::close(fd_);
}

TlsFiles make_certificate(const std::filesystem::path& folder, std::string_view stem,
                          std::string_view common_name, std::string_view names) {
  TlsFiles files{folder / fmt::format("{}.crt", stem), folder / fmt::format("{}.key", stem)};
  // The values are placed between single quotes for the shell, so neither the names nor the folder
  // may contain one.
  const std::string command = fmt::format(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj '/CN={}' -addext 'subjectAltName={}' -keyout '{}' -out '{}' 2>/dev/null",
      common_name, names, files.key.string(), files.certificate.string());
  if (std::system(command.c_str()) != 0) return {};
  return files;
}

}  // namespace tarvex::testing
