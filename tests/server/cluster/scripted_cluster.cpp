#include "tests/server/cluster/scripted_cluster.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <expected>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/content/builtin.hpp"
#include "core/content/map_records.hpp"
#include "server/cluster/hub.hpp"
#include "server/cluster/relay.hpp"
#include "tests/server/rooms/message_summary.hpp"

namespace tarvex::server::cluster::scripted {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using rooms::Frame;
using rooms::Lobby;
using rooms::MatchSetup;

using traffic::summary;

// Redis as the hub sees it: the directory of rooms and accounts, the nodes' keys, and what was
// published to each node's channel, waiting for the test to deliver it.
struct FakeRedis {
  std::map<std::string, Where> rooms;
  std::map<std::string, cluster::Holder> accounts;
  std::map<std::string, std::string> seats;  // account → the room holding its dropped seat
  std::map<std::string, std::string> nodes;  // the live keys: name → incarnation
  std::deque<std::pair<std::string, std::string>> published;  // (to node, bytes)
  bool reachable = true;
};

class FakeWire final : public cluster::Wire {
 public:
  FakeWire(FakeRedis& redis, Where self) : redis_(redis), self_(std::move(self)) {}

  const Where& self() const override { return self_; }
  std::expected<bool, std::string> claim_room(const std::string& code) override {
    if (!redis_.reachable) return std::unexpected("Redis is unreachable");
    return redis_.rooms.try_emplace(code, self_).second;
  }
  std::expected<std::optional<Where>, std::string> locate_room(const std::string& code) override {
    if (!redis_.reachable) return std::unexpected("Redis is unreachable");
    const auto room = redis_.rooms.find(code);
    if (room == redis_.rooms.end()) return std::nullopt;
    const auto node = redis_.nodes.find(room->second.node);
    if (node == redis_.nodes.end() || node->second != room->second.incarnation) return std::nullopt;
    return room->second;
  }
  void publish(const std::string& node, std::string bytes) override {
    if (redis_.reachable) redis_.published.emplace_back(node, std::move(bytes));
  }
  void release_room(const std::string& code) override {
    if (const auto it = redis_.rooms.find(code); it != redis_.rooms.end() && it->second == self_) {
      redis_.rooms.erase(it);
    }
  }

 private:
  FakeRedis& redis_;
  Where self_;
};

struct GameMetrics : base::Metrics {
  GameMetrics() {
    rooms::declare_game_metrics(*this);
    declare_cluster_metrics(*this);
  }
};

MatchSetup setup() {
  auto map = builtin::map("hangar");
  auto arsenal = builtin::weapons();
  auto movement = builtin::movement();
  if (!map || !arsenal || !movement) throw std::runtime_error("no built-in content");
  return MatchSetup{std::move(*map), "hangar", std::move(*arsenal), *movement, 60.0f};
}

// One process of a node, wired as the game server wires it: the lobby's sink hands a relayed
// member's frames to the hub and records what this node's own connections are sent.
class Node final : public rooms::Sink {
 public:
  Node(FakeRedis& redis, Where self)
      : redis_(redis),
        wire(redis, std::move(self)),
        lobby(setup(), *this, metrics),
        hub(
            lobby, *this, metrics, wire, [this] { return next_proxy_++; },
            [this] { flush_due = true; }) {}

  void send(ConnId to, Frame frame, bool droppable) override {
    if (hub.relays(to)) return hub.send(to, std::move(frame), droppable);
    const auto message = net::decode_server_message(*frame);
    if (!message) return record(to, "undecodable: " + message.error());
    if (const auto* room = std::get_if<sm::Room>(&*message)) last_code[to] = room->room.code;
    auto line = summary(*message);
    // Only snapshots may be skipped by a slow member, relayed or not.
    const bool snapshot = std::holds_alternative<sm::Snapshot>(*message);
    if (droppable != snapshot) line += droppable ? " (droppable)" : " (not droppable)";
    record(to, std::move(line));
  }
  void refuse(ConnId to, std::string_view message) override {
    if (hub.relays(to)) return hub.refuse(to, message);
    record(to, "refused: " + std::string(message));
    // A refused connection sends its error and closes: nothing after reaches its player.
    if (closed_.insert(to).second) refused_.push_back(to);
  }
  void room_closed(std::string_view code) override { wire.release_room(std::string(code)); }
  void seat_held(const std::string& account, const std::string& code,
                 std::chrono::seconds /*hold*/) override {
    redis_.seats[account] = code;
  }
  void seat_freed(const std::string& account, const std::string& code) override {
    if (const auto it = redis_.seats.find(account);
        it != redis_.seats.end() && it->second == code) {
      redis_.seats.erase(it);
    }
  }

  void record(ConnId to, std::string line) {
    if (!closed_.contains(to)) seen[to].push_back(std::move(line));
  }
  // The refused connections end, as the game server would see them do.
  void end_refused() {
    for (const ConnId conn : std::exchange(refused_, {})) hub.disconnected(conn);
  }

  FakeRedis& redis_;
  FakeWire wire;
  GameMetrics metrics;
  Lobby lobby;
  ClusterHub hub;
  bool flush_due = false;
  std::map<ConnId, std::vector<std::string>> seen;  // this node's connections
  std::map<ConnId, std::string> last_code;          // of each connection's room news

 private:
  ConnId next_proxy_ = 100;
  std::set<ConnId> closed_;
  std::vector<ConnId> refused_;  // not yet ended
};

}  // namespace

struct ScriptedCluster::Impl {
  FakeRedis redis;
  std::map<std::string, std::unique_ptr<Node>> nodes;
  std::map<std::string, int> starts;
  std::map<std::string, cluster::LiveNodes> asked;
  std::deque<std::pair<std::string, std::string>> held;
  // Claimed and not yet welcomed: (node, connection) → the name and the holder it replaced.
  std::map<std::pair<std::string, ConnId>, std::pair<std::string, std::optional<cluster::Holder>>>
      claimed;
  Lobby::Clock::time_point now = Lobby::Clock::time_point{} + std::chrono::hours(1);

  Node& node_of(const Member& who) { return *nodes.at(who.node); }
  Node& node_of(const std::string& name) { return *nodes.at(name); }
  cluster::LiveNodes list() const { return {redis.nodes, std::chrono::steady_clock::now()}; }

  void flush() {
    for (auto& [name, node] : nodes) {
      if (std::exchange(node->flush_due, false)) node->hub.flush();
    }
  }
  void deliver() {
    for (flush(); !redis.published.empty(); flush()) {
      auto [to, bytes] = std::move(redis.published.front());
      redis.published.pop_front();
      // Nobody listens on a stopped node's channel.
      const auto it = nodes.find(to);
      if (it == nodes.end()) continue;
      auto message = relay::decode(bytes);
      if (!message) {
        ADD_FAILURE() << "a node published what is no message: " << message.error();
        continue;
      }
      it->second->hub.on_message(std::move(*message), bytes.size());
    }
  }
  // A request as the game server makes it: its Redis part on a worker first, then the hub.
  void request(const Member& who, const ClientMessage& message) {
    Node& node = node_of(who);
    const auto prepared = ClusterHub::prepare(node.wire, message);
    const ConnId conn = who.conn;
    const bool waits =
        node.hub.receive(conn, message, prepared, [&node, conn] { node.record(conn, "reads on"); });
    if (waits) node.record(conn, "waits");
  }

  void operator()(const Hello& a) {
    (*this)(Claim{a.who, a.name});
    (*this)(Welcome{a.who});
  }
  void operator()(const Claim& a) {
    Node& node = node_of(a.who);
    const std::string account = "account-" + a.name;
    std::optional<cluster::Holder> older;
    if (const auto it = redis.accounts.find(account); it != redis.accounts.end()) {
      older = it->second;
    }
    redis.accounts[account] = cluster::Holder{node.wire.self(), a.who.conn};
    claimed[{a.who.node, a.who.conn}] = {a.name, std::move(older)};
  }
  void operator()(const Welcome& a) {
    Node& node = node_of(a.who);
    auto [name, older] = claimed.extract({a.who.node, a.who.conn}).mapped();
    node.hub.welcome(a.who.conn, "account-" + name, name, older);
  }
  void operator()(const Rejoin& a) {
    (*this)(Claim{a.who, a.name});
    Node& node = node_of(a.who);
    const std::string account = "account-" + a.name;
    auto [name, older] = claimed.extract({a.who.node, a.who.conn}).mapped();
    std::optional<SeatAt> seat_at;
    if (const auto seat = redis.seats.find(account); seat != redis.seats.end()) {
      if (const auto at = node.wire.locate_room(seat->second); at && *at) {
        seat_at = SeatAt{**at, seat->second};
      }
    }
    node.hub.welcome(a.who.conn, account, name, older, net::Version::V5, rooms::Arrival::Rejoin,
                     seat_at);
  }
  void operator()(const Send& a) { request(a.who, a.message); }
  void operator()(const JoinRoomOf& a) {
    request(a.who, cm::JoinRoom{node_of(a.of).last_code.at(a.of.conn)});
  }
  void operator()(const GiveUp& a) { node_of(a.who).hub.give_up(a.who.conn); }
  void operator()(const Gone& a) { node_of(a.who).hub.disconnected(a.who.conn); }
  void operator()(const Deliver& /*a*/) { deliver(); }
  void operator()(const Hold& /*a*/) {
    flush();
    held.insert(held.end(), std::make_move_iterator(redis.published.begin()),
                std::make_move_iterator(redis.published.end()));
    redis.published.clear();
  }
  void operator()(const Release& /*a*/) {
    flush();
    redis.published.insert(redis.published.begin(), std::make_move_iterator(held.begin()),
                           std::make_move_iterator(held.end()));
    held.clear();
    deliver();
  }
  void operator()(const RedisDown& /*a*/) { redis.reachable = false; }
  void operator()(const RedisUp& /*a*/) { redis.reachable = true; }
  void operator()(const Lost& /*a*/) {
    flush();
    redis.published.clear();
    held.clear();
    for (auto& [name, node] : nodes) node->hub.on_lost();
  }
  void operator()(const Beat& a) {
    Node& node = node_of(a.node);
    redis.nodes[a.node] = node.wire.self().incarnation;
    node.hub.on_nodes(a.asked == Asked::Now ? list() : asked.at(a.node));
  }
  void operator()(const Ask& a) { asked[a.node] = list(); }
  void operator()(const Lapse& a) { redis.nodes.erase(a.node); }
  void operator()(const Stop& a) {
    nodes.erase(a.node);
    redis.nodes.erase(a.node);
  }
  void operator()(const Start& a) {
    const Where self{a.node, a.node + "-" + std::to_string(++starts[a.node])};
    redis.nodes[a.node] = self.incarnation;
    nodes[a.node] = std::make_unique<Node>(redis, self);
  }
  void operator()(const Steps& a) {
    Node& node = node_of(a.node);
    for (int n = 0; n < a.count; ++n) {
      now += std::chrono::milliseconds(17);
      node.lobby.step(now);
    }
  }
};

ScriptedCluster::ScriptedCluster() : impl_(std::make_unique<Impl>()) {}
ScriptedCluster::~ScriptedCluster() = default;

void ScriptedCluster::act(const Action& action) {
  std::visit(*impl_, action);
  for (auto& [name, node] : impl_->nodes) node->end_refused();
  impl_->flush();
}

std::map<std::string, std::vector<std::string>> ScriptedCluster::take() {
  std::map<std::string, std::vector<std::string>> seen;
  for (auto& [name, node] : impl_->nodes) {
    for (auto& [conn, lines] : std::exchange(node->seen, {})) {
      seen[name + std::to_string(conn)] = std::move(lines);
    }
  }
  return seen;
}

}  // namespace tarvex::server::cluster::scripted
