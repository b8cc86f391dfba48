#include "server/net/asio_prelude.hpp"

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
