#include <utility>  // must precede Asio 1.74 under C++23 with g++ 12

// Asio's scheduler trips this flow-based warning once inlined here; the code is Asio's own.
#pragma GCC diagnostic ignored "-Wnull-dereference"

// The connection over TLS is the heaviest instantiation of the server; in a file of its own it
// compiles beside the plain one instead of after it.
#include "server/net/game_connection.hpp"
#include "server/net/game_server.hpp"
#include "server/net/game_server_impl.hpp"

namespace tarvex::server::net {

asio::awaitable<void> GameServer::serve(beast::ssl_stream<beast::tcp_stream> stream,
                                        BeastRequest request, std::string after) {
  co_await impl_->serve(std::move(stream), std::move(request), std::move(after));
}

}  // namespace tarvex::server::net
