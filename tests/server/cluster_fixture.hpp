// Three tarvex-server nodes playing as one: a private PostgreSQL database, a private Redis, and
// HAProxy in front handing connections to the nodes in turn. Each node has a name of its own,
// so that one killed and started again rejoins as itself, on its own port, where HAProxy still
// sends players.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/server/cluster_engines.hpp"
#include "tests/server/server_process.hpp"
#include "tests/server/test_database.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex::testing {

// The test program's one PostgreSQL, or one of the cluster's own that a test may stop.
enum class Postgres { Shared, Private };

class ClusterOfThree {
 public:
  // Starts everything; `extra` goes to every node. Check started().
  explicit ClusterOfThree(std::vector<std::string> extra = {}, Postgres postgres = Postgres::Shared)
      : extra_(std::move(extra)), failure_(start(postgres)) {}

  bool started() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

 private:
  // Everything, in order; why not, otherwise.
  std::string start(Postgres which) {
    if (which == Postgres::Private) {
      auto own = PostgresServer::start_private();
      if (!own) return "PostgreSQL: " + own.error();
      private_postgres_ = std::move(*own);
      postgres_ = private_postgres_.get();
    } else {
      auto shared = PostgresServer::shared();
      if (!shared) return "PostgreSQL: " + shared.error();
      postgres_ = *shared;
    }
    auto database = TestDatabase::make_on(*postgres_, dir_.path() / "session-data");
    if (!database) return "PostgreSQL: " + database.error();
    database_ = database->url();
    test_database_.emplace(std::move(*database));
    auto redis = RedisServer::start();
    if (!redis) return "Redis: " + redis.error();
    redis_ = std::move(*redis);
    nodes_.resize(3);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (!start_node(i)) return "node " + std::to_string(i) + " did not start";
    }
    auto proxy = Haproxy::start({nodes_[0]->port(), nodes_[1]->port(), nodes_[2]->port()});
    if (!proxy) return "HAProxy: " + proxy.error();
    proxy_ = std::move(*proxy);
    return {};
  }

 public:
  ServerProcess& node(std::size_t i) { return *nodes_.at(i); }
  std::string node_name(std::size_t i) const { return "node" + std::to_string(i); }
  // Where players connect: HAProxy.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(proxy_->port()); }
  std::uint16_t proxy_port() const { return proxy_->port(); }
  // Where the nodes' Redis listens, for a test to read the directory itself.
  std::string redis_url() const { return redis_->url(); }
  RedisServer& redis() { return *redis_; }
  // The nodes' PostgreSQL (stop only a private one) and their database on it.
  PostgresServer& postgres() { return *postgres_; }
  const TestDatabase& database() const { return *test_database_; }

  // The value of the line of node i's /metrics that starts with `series` (a name and its
  // labels), or -1 without one.
  double metric(std::size_t i, std::string_view series) {
    const auto text = request("GET", node(i).url() + "/metrics").body;
    const auto at = text.find("\n" + std::string(series) + " ");
    if (at == std::string::npos) return -1;
    return std::strtod(text.c_str() + at + series.size() + 2, nullptr);
  }

  // A session for the account NAME (made when new), in the shared database.
  std::optional<std::string> session(const std::string& name) {
    return make_session(dir_.path() / "session-data", name, {"--database", database_});
  }

  // Starts node i (again, under its name, on the port it had); whether it came up.
  bool start_node(std::size_t i) {
    std::vector<std::string> args{"--database",  database_, "--cluster",
                                  redis_->url(), "--node",  node_name(i)};
    if (nodes_.at(i) && nodes_.at(i)->started()) {
      args.insert(args.end(), {"--listen", "127.0.0.1:" + std::to_string(nodes_.at(i)->port())});
    }
    args.insert(args.end(), extra_.begin(), extra_.end());
    nodes_.at(i).reset();
    nodes_.at(i) = std::make_unique<ServerProcess>(
        dir_.path() / ("node" + std::to_string(i) + "-" + std::to_string(++starts_)), args);
    return nodes_.at(i)->started();
  }

 private:
  std::vector<std::string> extra_;
  TempDir dir_;
  std::unique_ptr<PostgresServer> private_postgres_;
  PostgresServer* postgres_ = nullptr;
  std::optional<TestDatabase> test_database_;
  std::string database_;
  std::unique_ptr<RedisServer> redis_;
  std::vector<std::unique_ptr<ServerProcess>> nodes_;
  std::unique_ptr<Haproxy> proxy_;
  int starts_ = 0;
  std::string failure_;  // last: it is what starting all the above came to
};

}  // namespace tarvex::testing
