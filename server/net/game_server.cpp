#include "server/net/asio_prelude.hpp"

#include "server/net/game_server.hpp"

#include "server/net/game_connection.hpp"
#include "server/net/game_server_impl.hpp"

namespace tarvex::server::net {

GameServer::GameServer(asio::io_context& io, asio::thread_pool& workers,
                       accounts::Accounts& accounts, base::Metrics& metrics,
                       rooms::MatchSetup setup)
    : impl_(std::make_shared<Impl>(io, workers, accounts, metrics, std::move(setup))) {
  rooms::declare_game_metrics(metrics);
  metrics.declare("tarvex_snapshots_skipped_total", base::Metrics::Kind::Counter,
                  "Snapshots a member behind skipped (their events go with the next one)");
  metrics.declare("tarvex_bytes_sent_total", base::Metrics::Kind::Counter,
                  "Bytes of the messages written to game connections, before compression");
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
  // Out of the directory at once, so the other nodes tell this node's rooms' members now
  // rather than when its keys lapse. A round trip: not on a network thread.
  if (impl_->link) asio::post(impl_->workers, [impl = impl_] { impl->link->leave(); });
}

std::expected<void, std::string> GameServer::join_cluster(std::string_view url, std::string node) {
  return impl_->join_cluster(url, std::move(node));
}

std::expected<void, std::string> GameServer::Impl::join_cluster(std::string_view url,
                                                                std::string node) {
  cluster::declare_cluster_metrics(metrics);
  cluster::Link::Handlers handlers{
      .message =
          [this](std::string bytes) {
            auto message = cluster::relay::decode(bytes);
            if (!message) {
              base::log_line({{"event", "cluster_trouble"},
                              {"what", "relayed message"},
                              {"reason", message.error()}});
              return;
            }
            in_lobby([this, m = std::move(*message), size = bytes.size()]() mutable {
              hub->on_message(std::move(m), size);
            });
          },
      .nodes =
          [this](cluster::LiveNodes nodes) {
            in_lobby([this, n = std::move(nodes)]() mutable { hub->on_nodes(std::move(n)); });
          },
      .lost = [this] { in_lobby([this] { hub->on_lost(); }); },
  };
  auto joined = cluster::Link::join(url, std::move(node), std::move(handlers));
  if (!joined) return std::unexpected(joined.error());
  link = std::move(*joined);
  hub = std::make_unique<cluster::ClusterHub>(
      lobby, *this, metrics, *link, [this] { return next_id.fetch_add(1); },
      [this] { in_lobby([this] { hub->flush(); }); });
  base::log_line({{"event", "cluster_joined"},
                  {"node", link->self().node},
                  {"incarnation", link->self().incarnation}});
  return {};
}

int GameServer::connections() const {
  return impl_->live.load();
}

asio::awaitable<void> GameServer::serve(beast::tcp_stream stream, BeastRequest request,
                                        std::string after) {
  co_await impl_->serve(std::move(stream), std::move(request), std::move(after));
}

}  // namespace tarvex::server::net
