#include "client/online/asio_prelude.hpp"

#include "tools/game_client.hpp"

#include <atomic>

namespace tarvex::load {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct GameClient::Impl : std::enable_shared_from_this<GameClient::Impl> {
  explicit Impl(asio::io_context& io) : ws(asio::make_strand(io)) {}

  websocket::stream<beast::tcp_stream> ws;
  GameClient::Handler handler;
  Decoding decoding = Decoding::Each;
  net::Version version = net::Version::V4;
  net::DeltaReader deltas;  // version 5's snapshots, rebuilt whole in order
  std::atomic<std::uint64_t> next_seq{0};
  std::deque<std::pair<std::string, bool>> outbox;  // text, is_text
  bool writing = false;
  bool paused = false;
  bool reading = false;

  mutable std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Received> inbox;
  bool ended = false;
  std::uint16_t code = 0;
  int fd = -1;  // the socket's, for its byte count from any thread

  void push(std::string data, bool text) {
    asio::post(ws.get_executor(),
               [self = shared_from_this(), data = std::move(data), text]() mutable {
                 self->outbox.emplace_back(std::move(data), text);
                 // Beast allows one write at a time, so a message queued during a write waits for
                 // that write's completion to pick it up.
                 if (!self->writing) self->write_next();
               });
  }

  void write_next() {
    if (outbox.empty()) {
      writing = false;
      return;
    }
    writing = true;
    ws.text(outbox.front().second);
    // The buffer points into the front element, which must stay put until the write completes.
    // Appending to a deque does not move its elements, so sends may continue meanwhile.
    ws.async_write(asio::buffer(outbox.front().first),
                   [self = shared_from_this()](const error_code& ec, std::size_t) {
                     self->outbox.pop_front();
                     if (ec) {
                       self->outbox.clear();
                       self->writing = false;
                       return;
                     }
                     self->write_next();
                   });
  }

  void read_next() {
    if (paused) {
      reading = false;
      return;
    }
    reading = true;
    auto buffer = std::make_shared<beast::flat_buffer>();
    ws.async_read(*buffer, [self = shared_from_this(), buffer](const error_code& ec, std::size_t) {
      if (ec) {
        std::lock_guard lock(self->mutex);
        self->ended = true;
        self->code = static_cast<std::uint16_t>(self->ws.reason().code);
        self->arrived.notify_all();
        return;
      }
      Received r{Clock::now(), beast::buffers_to_string(buffer->data()), std::nullopt};
      if (self->decoding == Decoding::Each) {
        if (auto m = self->deltas.read(r.text, self->version)) r.message = std::move(*m);
      }
      if (self->handler) {
        self->handler(r);
      } else {
        std::lock_guard lock(self->mutex);
        self->inbox.push_back(std::move(r));
        self->arrived.notify_all();
      }
      self->read_next();
    });
  }
};

std::shared_ptr<GameClient> GameClient::connect(asio::io_context& io, const std::string& host,
                                                std::uint16_t port, Handler handler,
                                                ConnectOptions options) {
  auto impl = std::make_shared<Impl>(io);
  impl->handler = std::move(handler);
  impl->decoding = options.decoding;
  impl->version = options.version;
  error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return nullptr;
  auto& socket = beast::get_lowest_layer(impl->ws).socket();
  if (options.receive_buffer == ReceiveBuffer::Small) {
    // Before connecting, so the window the peer is offered is small from the start.
    socket.open(address.is_v4() ? tcp::v4() : tcp::v6(), ec);
    if (!ec) socket.set_option(asio::socket_base::receive_buffer_size(4096), ec);
    if (ec) return nullptr;
  }
  socket.connect(tcp::endpoint(address, port), ec);
  if (ec) return nullptr;
  beast::get_lowest_layer(impl->ws).socket().set_option(tcp::no_delay(true), ec);
  impl->fd = socket.native_handle();
  impl->ws.read_message_max(16 * 1024 * 1024);
  if (options.compression == Compression::Accept) {
    websocket::permessage_deflate deflate;
    deflate.client_enable = true;
    deflate.server_max_window_bits = net::kServerWindowBits;
    deflate.client_max_window_bits = net::kClientWindowBits;
    deflate.memLevel = net::kDeflateMemoryLevel;
    deflate.compLevel = net::kClientDeflateLevel;
    impl->ws.set_option(deflate);
  }
  impl->ws.handshake(host + ":" + std::to_string(port), "/api/ws", ec);
  if (ec) return nullptr;
  asio::post(impl->ws.get_executor(), [impl] { impl->read_next(); });
  return std::shared_ptr<GameClient>(new GameClient(impl));
}

GameClient::GameClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Closing is only posted, so a handler may still be called after the destructor returns, and what
// it captures must live long enough.
GameClient::~GameClient() {
  close();
}

void GameClient::send(const ClientMessage& message) {
  if (const auto* input = std::get_if<client_message::Input>(&message);
      input && impl_->version != net::Version::V4) {
    auto numbered = *input;
    numbered.seq = impl_->next_seq.fetch_add(1);
    if (auto text = net::encode(numbered, impl_->version)) impl_->push(std::move(*text), true);
    return;
  }
  if (auto text = net::encode(message, impl_->version)) impl_->push(std::move(*text), true);
}
void GameClient::hello(std::string session) {
  send(client_message::Hello{static_cast<std::uint32_t>(impl_->version), std::move(session)});
}
net::Version GameClient::version() const {
  return impl_->version;
}
void GameClient::send_text(std::string text) {
  impl_->push(std::move(text), true);
}
void GameClient::send_binary(std::string bytes) {
  impl_->push(std::move(bytes), false);
}

void GameClient::pause_reading() {
  asio::post(impl_->ws.get_executor(), [impl = impl_] { impl->paused = true; });
}

void GameClient::resume_reading() {
  asio::post(impl_->ws.get_executor(), [impl = impl_] {
    impl->paused = false;
    // If the earlier read is still outstanding, its completion carries the loop on; starting
    // another would put two reads on one stream. The flag also stays set after a read error, so
    // resuming does not restart an ended connection.
    if (!impl->reading) impl->read_next();
  });
}

void GameClient::close() {
  asio::post(impl_->ws.get_executor(), [impl = impl_] {
    error_code ec;
    // Shuts down TCP directly without a WebSocket close frame; an outstanding read then fails and
    // marks the connection ended.
    beast::get_lowest_layer(impl->ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(impl->ws).socket().close(ec);
  });
}

std::optional<Received> GameClient::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  impl_->arrived.wait_for(lock, timeout, [&] { return !impl_->inbox.empty() || impl_->ended; });
  // Tests the inbox rather than `ended`, so messages queued before the connection ended are still
  // delivered.
  if (impl_->inbox.empty()) return std::nullopt;
  Received r = std::move(impl_->inbox.front());
  impl_->inbox.pop_front();
  return r;
}

bool GameClient::closed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ended;
}

std::uint64_t GameClient::bytes_received() const {
  return socket_bytes_received(impl_->fd);
}

std::uint16_t GameClient::close_code() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->code;
}

}  // namespace tarvex::load
