// A stream that first gives back bytes already read from it: what a client sent after its
// upgrade request in the same write (its hello, say) belongs to the WebSocket, which reads
// through this. Writes, the close and everything below pass straight through.
#pragma once

#include <string>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace tarvex::server::net {

template <class Stream>
class PrefixedStream {
 public:
  using executor_type = typename Stream::executor_type;

  PrefixedStream(Stream next, std::string prefix)
      : next_(std::move(next)), prefix_(std::move(prefix)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Stream& next_layer() noexcept { return next_; }
  const Stream& next_layer() const noexcept { return next_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& into) {
          if (prefix_.empty()) {
            next_.async_read_some(into, std::move(handler));
            return;
          }
          const std::size_t n = boost::asio::buffer_copy(into, boost::asio::buffer(prefix_));
          prefix_.erase(0, n);
          const auto on = boost::asio::get_associated_executor(handler, next_.get_executor());
          boost::asio::post(on, [handler = std::move(handler), n]() mutable {
            std::move(handler)(boost::system::error_code{}, n);
          });
        },
        token, buffers);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  Stream next_;
  std::string prefix_;
};

// The WebSocket's closing handshake ends with the layer below.
template <class Stream>
void teardown(boost::beast::role_type role, PrefixedStream<Stream>& stream,
              boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Stream, class Handler>
void async_teardown(boost::beast::role_type role, PrefixedStream<Stream>& stream,
                    Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace tarvex::server::net
