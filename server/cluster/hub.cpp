#include "server/cluster/hub.hpp"

#include <algorithm>
#include <type_traits>

#include "core/user_name.hpp"
#include "server/base/log.hpp"
#include "server/base/texts.hpp"

namespace tarvex::server::cluster {

namespace cm = client_message;
using cluster::Where;
using relay::Kind;

namespace {

// A connection that gave way is remembered this long: its welcome, or a join it sent, follows
// the claim that displaced it by a worker's hop or a message's way, never by a minute.
constexpr auto kGaveWayKept = std::chrono::minutes(1);

// A refusal's reason as another node gave it, if it is a short line of plain text; the player
// sees it, and it must encode.
std::string_view plain_reason(std::string_view reason) {
  const bool plain = !reason.empty() && reason.size() <= 200 &&
                     std::ranges::all_of(reason, [](char c) { return c >= ' ' && c <= '~'; });
  return plain ? reason : base::kServerFailed;
}

}  // namespace

void declare_cluster_metrics(base::Metrics& metrics) {
  metrics.declare("tarvex_relay_messages_total", base::Metrics::Kind::Counter,
                  "Messages between this node and others through Redis, by direction");
  metrics.declare("tarvex_relay_bytes_total", base::Metrics::Kind::Counter,
                  "Bytes of those messages, by direction");
  metrics.declare("tarvex_cluster_nodes", base::Metrics::Kind::Gauge, "Live nodes in the cluster");
}

ClusterHub::ClusterHub(rooms::Lobby& lobby, rooms::Sink& local, base::Metrics& metrics, Wire& wire,
                       std::function<ConnId()> new_id, std::function<void()> schedule_flush)
    : lobby_(lobby),
      local_(local),
      metrics_(metrics),
      wire_(wire),
      new_id_(std::move(new_id)),
      schedule_flush_(std::move(schedule_flush)) {}

void ClusterHub::welcome(ConnId conn, const std::string& account_id, const std::string& username,
                         const std::optional<cluster::Holder>& older, net::Version version,
                         rooms::Arrival arrival, const std::optional<SeatAt>& seat_at) {
  const Where& self = wire_.self();
  if (older && older->where.node != self.node) {
    auto displace = from_here(Kind::Displace, older->conn);
    displace.arg = account_id;
    if (arrival == rooms::Arrival::Rejoin) displace.code = "rejoin";
    queue(older->where, std::move(displace));
    // A join it sent may still be on its way here; arriving, it must not displace this one.
    note_gave_way(older->where, older->conn, account_id);
  } else if (const auto home =
                 older && older->where == self ? homes_.find(older->conn) : homes_.end();
             home != homes_.end() && arrival == rooms::Arrival::Fresh) {
    // A plain sign-in gives up the seat the older connection has in a room elsewhere.
    leave_room_elsewhere(home->second, home->first);
  } else if (older && older->where == self && !homes_.contains(older->conn)) {
    // A holder here is the lobby's to replace once welcomed; this one's welcome is still on
    // the way, and must not then replace this newer connection. (One of this node's earlier
    // process is gone already.)
    note_gave_way(self, older->conn, account_id);
  }
  // The newest connection of an account wins, whichever welcome comes first: this one claimed
  // the account before another that has since been welcomed, here or elsewhere, so it is told
  // and closed as it would have been had its welcome come first. (Its own older holder, above,
  // is older still.)
  if (const auto it = gave_way_.find({self.node, self.incarnation, conn});
      it != gave_way_.end() && it->second.account_id == account_id) {
    gave_way_.erase(it);
    local_.refuse(conn, base::kSignedInElsewhere);
    return;
  }
  const bool elsewhere = arrival == rooms::Arrival::Rejoin && seat_at &&
                         seat_at->where.node != self.node && alive(seat_at->where);
  // The seat's own node answers a rejoin it holds; here it is a sign-in like any other.
  lobby_.welcome(conn, account_id, username, rooms::Greeting::Send, version,
                 elsewhere ? rooms::Arrival::Fresh : arrival);
  Home& home = homes_[conn];
  home = Home{};
  home.account_id = account_id;
  home.username = username;
  home.version = version;
  if (elsewhere) join_elsewhere(home, conn, seat_at->where, seat_at->code, Kind::Rejoin);
}

bool ClusterHub::receive(ConnId conn, const ClientMessage& message, const Prepared& prepared,
                         std::function<void()> settled) {
  const auto it = homes_.find(conn);
  if (it == homes_.end()) {
    lobby_.receive(conn, message);
    return false;
  }
  Home& home = it->second;
  const auto* join = std::get_if<cm::JoinRoom>(&message);
  // Without Redis only a room of this node's can be joined.
  const bool needs_redis = std::holds_alternative<cm::CreateRoom>(message) ||
                           std::holds_alternative<cm::QuickPlay>(message) ||
                           (join && !lobby_.has_room(rooms::Lobby::normal_code(join->code)));
  if (needs_redis && !prepared.failure.empty()) {
    error(conn, base::kServerFailed);
    return false;
  }
  if (const auto* create = std::get_if<cm::CreateRoom>(&message)) {
    if (prepared.claimed_code.empty()) {
      lobby_.receive(conn, message);
      return false;
    }
    leave_elsewhere(home, conn);
    lobby_.create_claimed_room(conn, create->team_size, prepared.claimed_code);
    // The connection went meanwhile: nobody holds the code.
    if (!lobby_.has_room(prepared.claimed_code)) wire_.release_room(prepared.claimed_code);
    return false;
  }
  if (std::holds_alternative<cm::QuickPlay>(message)) {
    // Another node's public room when it has more humans than the best of this node's.
    const auto here = lobby_.best_public(conn);
    if (prepared.public_at && alive(*prepared.public_at) &&
        (!here || prepared.public_humans > here->humans)) {
      if (!prepared.claimed_code.empty()) wire_.release_room(prepared.claimed_code);
      vouch(*prepared.public_at);
      join_elsewhere(home, conn, *prepared.public_at, prepared.public_code, Kind::QuickJoin);
      home.on_settled = std::move(settled);
      return true;
    }
    // A room this node makes has its code in the directory.
    leave_elsewhere(home, conn);
    lobby_.quick_play(conn, prepared.claimed_code.empty()
                                ? std::nullopt
                                : std::optional<std::string>(prepared.claimed_code));
    if (!lobby_.has_room(prepared.claimed_code)) wire_.release_room(prepared.claimed_code);
    return false;
  }
  if (join) {
    const std::string code = rooms::Lobby::normal_code(join->code);
    const auto& at = prepared.room_at;
    if (lobby_.has_room(code) || !at || at->node == wire_.self().node) {
      lobby_.receive(conn, message);
      if (lobby_.in_room(conn)) leave_elsewhere(home, conn);
    } else if (home.in == at) {
      forward(home, conn, message);
    } else {
      vouch(*at);
      join_elsewhere(home, conn, *at, code);
      // Nothing more of this member's is read until the room's node answers, so what it asks
      // next applies where a join on one node would have left it.
      home.on_settled = std::move(settled);
      return true;
    }
    return false;
  }
  if (std::holds_alternative<cm::LeaveRoom>(message)) {
    // Answered here: the room's node only hears the member has gone, so the answer cannot be
    // overtaken by what the member does next.
    leave_elsewhere(home, conn);
    lobby_.receive(conn, message);
  } else if (home.in && !std::holds_alternative<cm::Hello>(message)) {
    forward(home, conn, message);
  } else {
    lobby_.receive(conn, message);
  }
  return false;
}

void ClusterHub::give_up(ConnId conn) {
  const auto it = homes_.find(conn);
  if (it != homes_.end() && it->second.pending) cut_pending(conn, it->second, base::kServerFailed);
}

void ClusterHub::disconnected(ConnId conn, rooms::Ending ending) {
  lobby_.disconnected(conn, ending);
  gave_way_.erase({wire_.self().node, wire_.self().incarnation, conn});
  const auto it = homes_.find(conn);
  if (it == homes_.end()) return;
  leave_elsewhere(it->second, conn, ending);
  homes_.erase(it);
}

void ClusterHub::forward(Home& home, ConnId conn, const ClientMessage& message) {
  auto text = net::encode(message, home.version);
  if (!text) return;  // it was decoded from the member's own text moments ago
  auto request = from_here(Kind::Request, conn);
  request.body = std::move(*text);
  queue(*home.in, std::move(request));
}

void ClusterHub::join_elsewhere(Home& home, ConnId conn, const Where& at, const std::string& code,
                                Kind kind) {
  // An earlier join that was never answered is given up: one pending place at a time.
  if (home.pending && home.pending != at) queue(*home.pending, from_here(Kind::Gone, conn));
  auto join = from_here(kind, conn);
  join.arg = home.account_id;
  join.code = code;
  join.body = home.username;
  join.version = static_cast<std::uint32_t>(home.version);
  queue(at, std::move(join));
  home.pending = at;
}

void ClusterHub::leave_elsewhere(Home& home, ConnId conn, rooms::Ending ending) {
  if (home.in) {
    auto gone = from_here(Kind::Gone, conn);
    if (ending == rooms::Ending::Dropped) gone.arg = "drop";
    queue(*home.in, std::move(gone));
  }
  if (home.pending) queue(*home.pending, from_here(Kind::Gone, conn));
  home.in.reset();
  no_longer_pending(home);
}

void ClusterHub::leave_room_elsewhere(Home& home, ConnId conn) {
  if (home.in) queue(*home.in, from_here(Kind::Gone, conn));
  home.in.reset();
}

void ClusterHub::no_longer_pending(Home& home) {
  home.pending.reset();
  if (home.on_settled) std::exchange(home.on_settled, {})();
}

void ClusterHub::cut_in(ConnId conn, Home& home, std::string_view why) {
  // Should the node be only out of reach, it forgets the member too.
  queue(*home.in, from_here(Kind::Gone, conn));
  home.in.reset();
  error(conn, why);
}

void ClusterHub::cut_pending(ConnId conn, Home& home, std::string_view why) {
  queue(*home.pending, from_here(Kind::Gone, conn));
  no_longer_pending(home);
  error(conn, why);
}

void ClusterHub::settle(ConnId conn, Home& home, const Where& from, std::string_view state) {
  if (state == "in" && home.pending == from) {
    // Out of the room it was in, as a join on one node would take it.
    if (home.in && home.in != from) {
      queue(*home.in, from_here(Kind::Gone, conn));
    } else if (!home.in) {
      lobby_.leave_quietly(conn);
    }
    home.in = from;
    no_longer_pending(home);
  } else if (state == "in" && home.in != from) {
    // In a room there that this node has since given up on.
    queue(from, from_here(Kind::Gone, conn));
  } else if (state == "out") {
    if (home.pending == from) no_longer_pending(home);
    if (home.in == from) home.in.reset();
  } else if (state == "lost") {
    if (home.pending == from) cut_pending(conn, home, base::kServerFailed);
    if (home.in == from) cut_in(conn, home, kRoomServerStopped);
  }
}

void ClusterHub::on_message(relay::Message m, std::size_t size) {
  metrics_.add("tarvex_relay_messages_total", R"(direction="in")");
  metrics_.add("tarvex_relay_bytes_total", R"(direction="in")", static_cast<double>(size));
  if (m.conns.empty() || m.to != wire_.self().incarnation) return;
  const Where from{m.node, m.incarnation};
  vouch(from);
  const auto home_of = [&](ConnId conn) -> Home* {
    const auto it = homes_.find(conn);
    if (it == homes_.end()) return nullptr;
    Home& home = it->second;
    return home.in == from || home.pending == from ? &home : nullptr;
  };
  const auto proxy_of = [&](ConnId conn) -> std::optional<ConnId> {
    const auto it = by_origin_.find({from.node, conn});
    if (it == by_origin_.end() || proxies_.at(it->second).home != from) return std::nullopt;
    return it->second;
  };
  switch (m.kind) {
    case Kind::Frames: {
      const auto frame = std::make_shared<const std::string>(std::move(m.body));
      for (const ConnId conn : m.conns) {
        if (home_of(conn)) local_.send(conn, frame, m.droppable);
      }
      break;
    }
    case Kind::Refuse:
      if (home_of(m.conns[0])) local_.refuse(m.conns[0], plain_reason(m.body));
      break;
    case Kind::State:
      if (const auto it = homes_.find(m.conns[0]); it != homes_.end()) {
        settle(it->first, it->second, from, m.arg);
      }
      break;
    case Kind::Join:
    case Kind::Rejoin:
    case Kind::QuickJoin: {
      const auto version = net::known_version(m.version);
      if (!user_name::valid(m.body) || m.code.size() != rooms::kCodeLength || !version) break;
      if (gave_way(from, m.conns[0], m.arg)) {
        // Sent before the account signed in here: the newer connection stays, and the one that
        // sent it is told, as the displacement already on its way there tells it.
        auto refusal = from_here(Kind::Refuse, m.conns[0]);
        refusal.body = std::string(base::kSignedInElsewhere);
        queue(from, std::move(refusal));
        break;
      }
      const bool rejoin = m.kind == Kind::Rejoin;
      const std::size_t mark = outbox_.size();
      const ConnId proxy = proxy_for(from, m.conns[0], m.arg, m.body, *version,
                                     rejoin ? rooms::Arrival::Rejoin : rooms::Arrival::Fresh);
      if (m.kind == Kind::QuickJoin) {
        lobby_.quick_join(proxy, m.code);
      } else if (!rejoin) {
        lobby_.receive(proxy, cm::JoinRoom{m.code});
      }
      report(proxy, mark);
      break;
    }
    case Kind::Request: {
      const auto proxy = proxy_of(m.conns[0]);
      if (!proxy) {
        auto state = from_here(Kind::State, m.conns[0]);
        state.arg = "lost";
        queue(from, std::move(state));
        break;
      }
      auto message = net::decode_client_message(m.body, proxies_.at(*proxy).version);
      if (!message) {
        base::log_line({{"event", "cluster_trouble"},
                        {"what", "relayed request"},
                        {"reason", message.error()}});
        break;
      }
      const std::size_t mark = outbox_.size();
      lobby_.receive(*proxy, *message);
      // An input never moves a member between rooms; answering each would double the traffic.
      if (!std::holds_alternative<cm::Input>(*message)) report(*proxy, mark);
      break;
    }
    case Kind::Gone:
      if (const auto proxy = proxy_of(m.conns[0])) {
        drop_proxy(*proxy, m.arg == "drop" ? rooms::Ending::Dropped : rooms::Ending::Left);
      }
      break;
    case Kind::Displace:
      if (const auto it = homes_.find(m.conns[0]); it == homes_.end()) {
        // Its welcome may still be on the way from the worker that claimed the account.
        note_gave_way(wire_.self(), m.conns[0], m.arg);
      } else if (it->second.account_id == m.arg) {
        // A plain sign-in elsewhere gives up the seat; a rejoin takes it over.
        if (m.code != "rejoin") leave_room_elsewhere(it->second, m.conns[0]);
        lobby_.displace(m.arg, m.conns[0]);
      }
      break;
  }
}

void ClusterHub::on_nodes(cluster::LiveNodes live) {
  std::map<std::string, Life> now;
  for (auto& [node, incarnation] : live.nodes) now[node] = Life{std::move(incarnation), {}};
  // A node heard from after the list was asked for lives whatever the list says.
  for (auto& [node, life] : live_) {
    if (life.vouched_at > live.asked_at) now[node] = std::move(life);
  }
  live_ = std::move(now);
  std::erase_if(gave_way_, [cutoff = std::chrono::steady_clock::now() - kGaveWayKept](
                               const auto& entry) { return entry.second.at < cutoff; });
  metrics_.set("tarvex_cluster_nodes", {}, static_cast<double>(live_.size()));
  for (auto& [conn, home] : homes_) {
    if (home.in && !alive(*home.in)) cut_in(conn, home, kRoomServerStopped);
    // On one node a join to a room that has just closed finds none.
    if (home.pending && !alive(*home.pending)) cut_pending(conn, home, "no room with that code");
  }
  std::vector<ConnId> orphans;
  for (const auto& [proxy, p] : proxies_) {
    if (!alive(p.home)) orphans.push_back(proxy);
  }
  for (const ConnId proxy : orphans) lose_proxy(proxy);
}

void ClusterHub::on_lost() {
  for (auto& [conn, home] : homes_) {
    if (home.in) cut_in(conn, home, kLostTheRoomsServer);
    if (home.pending) cut_pending(conn, home, base::kServerFailed);
  }
  std::vector<ConnId> proxies;
  for (const auto& [proxy, p] : proxies_) proxies.push_back(proxy);
  for (const ConnId proxy : proxies) lose_proxy(proxy);
}

ConnId ClusterHub::proxy_for(const Where& home, ConnId conn, const std::string& account_id,
                             const std::string& username, net::Version version,
                             rooms::Arrival arrival) {
  if (const auto it = by_origin_.find({home.node, conn}); it != by_origin_.end()) {
    if (proxies_.at(it->second).home == home) return it->second;
    drop_proxy(it->second);  // the same id from a restarted node is another connection
  }
  const ConnId proxy = new_id_();
  proxies_[proxy] = Proxy{home, conn, version};
  by_origin_[{home.node, conn}] = proxy;
  lobby_.welcome(proxy, account_id, username, rooms::Greeting::Silent, version, arrival);
  return proxy;
}

void ClusterHub::report(ConnId proxy, std::size_t mark) {
  const auto it = proxies_.find(proxy);
  if (it == proxies_.end()) return;
  const bool in = lobby_.in_room(proxy);
  auto state = from_here(Kind::State, it->second.conn);
  state.arg = in ? "in" : "out";
  state.to = it->second.home.incarnation;
  if (in) {
    if (outbox_.empty()) schedule_flush_();
    outbox_.insert(outbox_.begin() + static_cast<std::ptrdiff_t>(std::min(mark, outbox_.size())),
                   Outgoing{it->second.home.node, std::move(state), nullptr});
  } else {
    queue(it->second.home, std::move(state));
    drop_proxy(proxy);
  }
}

void ClusterHub::drop_proxy(ConnId proxy, rooms::Ending ending) {
  const auto it = proxies_.find(proxy);
  if (it == proxies_.end()) return;
  by_origin_.erase({it->second.home.node, it->second.conn});
  proxies_.erase(it);
  // The home answers the member's leave itself and sends only that it has gone.
  lobby_.disconnected(proxy, ending);
}

void ClusterHub::lose_proxy(ConnId proxy) {
  const auto it = proxies_.find(proxy);
  if (it == proxies_.end()) return;
  // Harmless if the home is gone indeed; if it was only slow, its member is told.
  auto state = from_here(Kind::State, it->second.conn);
  state.arg = "lost";
  queue(it->second.home, std::move(state));
  drop_proxy(proxy);
}

void ClusterHub::send(ConnId proxy, rooms::Frame frame, bool droppable) {
  const auto it = proxies_.find(proxy);
  if (it == proxies_.end()) return;
  const Proxy& p = it->second;
  // A room's frame goes to several members: once per node, naming them all. Only the latest
  // entry for the node is joined, so nothing overtakes what was queued before it.
  for (auto last = outbox_.rbegin(); last != outbox_.rend(); ++last) {
    if (last->node != p.home.node) continue;
    if (last->frame == frame && last->message.to == p.home.incarnation &&
        last->message.conns.size() < 32) {
      last->message.conns.push_back(p.conn);
      return;
    }
    break;
  }
  auto message = from_here(Kind::Frames, p.conn);
  message.droppable = droppable;
  queue(p.home, std::move(message));
  outbox_.back().frame = std::move(frame);
}

void ClusterHub::refuse(ConnId proxy, std::string_view message) {
  const auto it = proxies_.find(proxy);
  if (it == proxies_.end()) return;
  auto refusal = from_here(Kind::Refuse, it->second.conn);
  refusal.body = std::string(message);
  queue(it->second.home, std::move(refusal));
  // The lobby has let the member go already.
  by_origin_.erase({it->second.home.node, it->second.conn});
  proxies_.erase(it);
}

void ClusterHub::flush() {
  for (auto& out : outbox_) {
    if (out.frame) out.message.body = *out.frame;
    std::string bytes = relay::encode(out.message);
    metrics_.add("tarvex_relay_messages_total", R"(direction="out")");
    metrics_.add("tarvex_relay_bytes_total", R"(direction="out")",
                 static_cast<double>(bytes.size()));
    wire_.publish(out.node, std::move(bytes));
  }
  outbox_.clear();
}

void ClusterHub::error(ConnId conn, std::string_view message) {
  local_.send(conn, rooms::frame_of(server_message::Error{std::string(message)}), false);
}

bool ClusterHub::alive(const Where& where) const {
  const auto it = live_.find(where.node);
  return it != live_.end() && it->second.incarnation == where.incarnation;
}

void ClusterHub::vouch(const Where& where) {
  live_[where.node] = Life{where.incarnation, std::chrono::steady_clock::now()};
}

void ClusterHub::note_gave_way(const Where& where, ConnId conn, const std::string& account_id) {
  gave_way_[{where.node, where.incarnation, conn}] =
      GaveWay{account_id, std::chrono::steady_clock::now()};
}

bool ClusterHub::gave_way(const Where& where, ConnId conn, const std::string& account_id) const {
  const auto it = gave_way_.find({where.node, where.incarnation, conn});
  return it != gave_way_.end() && it->second.account_id == account_id;
}

void ClusterHub::queue(const Where& to, relay::Message message) {
  message.to = to.incarnation;
  if (outbox_.empty()) schedule_flush_();
  outbox_.push_back({to.node, std::move(message), nullptr});
}

relay::Message ClusterHub::from_here(Kind kind, ConnId conn) const {
  relay::Message m;
  m.kind = kind;
  m.node = wire_.self().node;
  m.incarnation = wire_.self().incarnation;
  m.conns = {conn};
  return m;
}

}  // namespace tarvex::server::cluster
