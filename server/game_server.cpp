#include <utility>  // must precede Asio 1.74 under C++23 with g++ 12

// Asio's scheduler trips this flow-based warning once inlined here; the code is Asio's own.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "server/game_server.hpp"

#include "server/game_connection.hpp"
#include "server/game_hub.hpp"

namespace tarvex::server {

GameServer::GameServer(asio::io_context& io, asio::thread_pool& workers, Accounts& accounts,
                       Metrics& metrics, MatchSetup setup)
    : impl_(std::make_shared<Impl>(io, workers, accounts, metrics, std::move(setup))) {
  declare_game_metrics(metrics);
  metrics.declare("tarvex_snapshots_skipped_total", Metrics::Kind::Counter,
                  "Snapshots a member behind skipped (their events go with the next one)");
}

GameServer::~GameServer() = default;

void GameServer::start() {
  asio::co_spawn(impl_->strand, impl_->tick(), asio::detached);
}

void GameServer::shut_down() {
  impl_->in_lobby([impl = impl_] {
    for (const auto& [id, weak] : impl->conns) {
      if (const auto conn = weak.lock()) conn->go_away();
    }
  });
}

// Counts connection objects from constructor to destructor, so one still writing its last frames
// is included.
int GameServer::connections() const {
  return impl_->live.load();
}

asio::awaitable<void> GameServer::serve(beast::tcp_stream stream, BeastRequest request,
                                        std::string after) {
  co_await impl_->serve(std::move(stream), std::move(request), std::move(after));
}

}  // namespace tarvex::server
