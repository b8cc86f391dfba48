// The game server at /api/ws: one WebSocket per client, speaking the match protocol. Each
// connection reads, rate-limits and decodes on its own strand; the rooms and matches live on
// one strand of their own (the lobby), stepped at 60 Hz. Only the HTTP layer includes this.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "server/accounts/accounts.hpp"
#include "server/net/http_reader.hpp"
#include "server/rooms/lobby.hpp"

namespace tarvex::server::net {

inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
inline constexpr auto kHelloWithin = std::chrono::seconds(10);
inline constexpr auto kTooSlowAfter = std::chrono::seconds(5);

class GameServer {
 public:
  GameServer(boost::asio::io_context& io, boost::asio::thread_pool& workers,
             accounts::Accounts& accounts, base::Metrics& metrics, rooms::MatchSetup setup);
  ~GameServer();

  // Before start(): plays as one node of the cluster whose Redis is at `url`.
  std::expected<void, std::string> join_cluster(std::string_view url, std::string node);
  // Starts the 60 Hz clock of the matches.
  void start();
  // Every connection closes with 1001 (going away) once what is queued for it is sent.
  void shut_down();
  // Game connections not yet let go.
  int connections() const;

  // `after`: bytes the client sent after the upgrade request, which belong to the WebSocket.
  boost::asio::awaitable<void> serve(boost::beast::tcp_stream stream, BeastRequest request,
                                     std::string after);
  boost::asio::awaitable<void> serve(boost::beast::ssl_stream<boost::beast::tcp_stream> stream,
                                     BeastRequest request, std::string after);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarvex::server::net
