// The lobby's side of a cluster, on the lobby's strand: which of this node's connections play
// in a room on another node, which members of rooms here are connected elsewhere, and the
// traffic between the two through Redis. A relayed member gets the very frames the room's
// lobby made, in order; its requests go through its own connection's limits first.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/net/protocol.hpp"
#include "server/base/metrics.hpp"
#include "server/cluster/relay.hpp"
#include "server/cluster/wire.hpp"
#include "server/rooms/lobby.hpp"

namespace tarvex::server::cluster {

// The lobby's connection ids run through every part of the hub.
using rooms::ConnId;

inline constexpr std::string_view kRoomServerStopped = "the room's server stopped";
// Public rooms quick play looks up in the directory before settling for this node's own.
inline constexpr int kPublicLookups = 3;
// This node lost its line to the others (Redis away): the room may play on without the member.
inline constexpr std::string_view kLostTheRoomsServer =
    "the connection to the room's server was lost";

// Where the directory says a dropped member's seat is held: the room and its node.
struct SeatAt {
  cluster::Where where;
  std::string code;
};

// What a request needs from Redis, looked up off the lobby's strand before it runs.
struct Prepared {
  std::optional<cluster::Where> room_at;  // a join's room, when the directory has it
  std::string claimed_code;  // a create's (or a quick play's) code, claimed for this node
  std::string failure;       // Redis could not be asked
  // Quick play: the best public room on another node, with its humans.
  std::optional<cluster::Where> public_at;
  std::string public_code;
  std::size_t public_humans = 0;
};

class ClusterHub {
 public:
  // `local` reaches this node's own connections; `new_id` gives ids for relayed members.
  ClusterHub(rooms::Lobby& lobby, rooms::Sink& local, base::Metrics& metrics, Wire& wire,
             std::function<ConnId()> new_id, std::function<void()> schedule_flush);

  // Off the strand (a worker): Redis's part of a request.
  static Prepared prepare(cluster::Wire& wire, const ClientMessage& message);
  // Quick play's best public room on another node, into `prepared`.
  static void find_public_room(cluster::Wire& wire, Prepared& prepared);

  // This node's connections.
  // Into the lobby, unless a newer connection of the account claimed it meanwhile: the newest
  // wins, and an `older` one anywhere gives way, as on one node.
  // A rejoin whose seat the directory found in `seat_at`, a room on another node, goes there.
  void welcome(ConnId conn, const std::string& account_id, const std::string& username,
               const std::optional<cluster::Holder>& older,
               tarvex::net::Version version = tarvex::net::Version::V4,
               rooms::Arrival arrival = rooms::Arrival::Fresh,
               const std::optional<SeatAt>& seat_at = std::nullopt);
  // Whether the request went to another node and is not answered yet; `settled` is then called
  // (once) when it is, or when it never will be.
  bool receive(ConnId conn, const ClientMessage& message, const Prepared& prepared,
               std::function<void()> settled);
  void disconnected(ConnId conn, rooms::Ending ending = rooms::Ending::Dropped);
  // A relayed join that was never answered: given up, and the member told.
  void give_up(ConnId conn);

  // From Redis, through the link.
  // `size`: the bytes it came in.
  void on_message(relay::Message message, std::size_t size);
  void on_nodes(cluster::LiveNodes live);
  // Messages to or from this node may have been lost: every tie with other nodes is cut, and
  // the members it concerned are told, rather than left waiting for what will not come.
  void on_lost();

  // The lobby's sink for a relayed member.
  bool relays(ConnId conn) const { return proxies_.contains(conn); }
  void send(ConnId proxy, rooms::Frame frame, bool droppable);
  void refuse(ConnId proxy, std::string_view message);
  // Publishes what the last lobby call queued for other nodes, in order.
  void flush();

 private:
  // One of this node's connections, past hello.
  struct Home {
    std::string account_id;
    std::string username;
    std::optional<cluster::Where> in;       // the node of its room, when not this one
    std::optional<cluster::Where> pending;  // a join sent there, not answered yet
    std::function<void()> on_settled;       // the connection waits for that answer
    tarvex::net::Version version = tarvex::net::Version::V4;
  };
  // A member of a room here whose connection is on another node.
  struct Proxy {
    cluster::Where home;
    ConnId conn = 0;  // the home's id
    tarvex::net::Version version = tarvex::net::Version::V4;
  };

  void forward(Home& home, ConnId conn, const ClientMessage& message);
  void join_elsewhere(Home& home, ConnId conn, const cluster::Where& at, const std::string& code,
                      relay::Kind kind = relay::Kind::Join);
  // Quietly out of any room on other nodes; a drop holds the seat there.
  void leave_elsewhere(Home& home, ConnId conn, rooms::Ending ending = rooms::Ending::Left);
  // Out of the room it plays in on another node, giving its seat up; a pending join goes on.
  void leave_room_elsewhere(Home& home, ConnId conn);
  void settle(ConnId conn, Home& home, const cluster::Where& from, std::string_view state);
  static void no_longer_pending(Home& home);
  // The member's room (or the room it was joining) is gone with its node, or out of reach.
  void cut_in(ConnId conn, Home& home, std::string_view why);
  void cut_pending(ConnId conn, Home& home, std::string_view why);
  ConnId proxy_for(const cluster::Where& home, ConnId conn, const std::string& account_id,
                   const std::string& username, tarvex::net::Version version,
                   rooms::Arrival arrival = rooms::Arrival::Fresh);
  // After a room request: tells the member's home whether it is in a room here now, ahead of
  // what the request made the lobby send from `mark` (the outbox's length before it) when it
  // is, so that the home leaves the member's old room before delivering the new one's frames.
  void report(ConnId proxy, std::size_t mark);
  void drop_proxy(ConnId proxy, rooms::Ending ending = rooms::Ending::Left);
  // The room's node lets the member go on its own; its home must hear of it.
  void lose_proxy(ConnId proxy);
  void error(ConnId conn, std::string_view message);
  bool alive(const cluster::Where& where) const;
  // Word from a node (a message, a fresh directory entry) shows it alive now, though the last
  // list of live nodes may predate its start.
  void vouch(const cluster::Where& where);
  // A connection, here or on another node, whose account has since signed in again: what comes
  // of it later (its welcome, a relayed join) must not displace the newer connection.
  void note_gave_way(const cluster::Where& where, ConnId conn, const std::string& account_id);
  bool gave_way(const cluster::Where& where, ConnId conn, const std::string& account_id) const;
  void queue(const cluster::Where& to, relay::Message message);
  relay::Message from_here(relay::Kind kind, ConnId conn) const;

  rooms::Lobby& lobby_;
  rooms::Sink& local_;
  base::Metrics& metrics_;
  Wire& wire_;
  std::function<ConnId()> new_id_;
  std::function<void()> schedule_flush_;
  std::map<ConnId, Home> homes_;
  std::map<ConnId, Proxy> proxies_;
  std::map<std::pair<std::string, ConnId>, ConnId> by_origin_;  // (home node, its id) → proxy
  struct Life {
    std::string incarnation;
    std::chrono::steady_clock::time_point vouched_at;
  };
  std::map<std::string, Life> live_;
  // (node, incarnation, connection) → its account, and when it was heard to give way. Kept for
  // a while (what they guard against follows within moments), or until the connection ends.
  struct GaveWay {
    std::string account_id;
    std::chrono::steady_clock::time_point at;
  };
  std::map<std::tuple<std::string, std::string, ConnId>, GaveWay> gave_way_;

  // Frames and requests for other nodes, kept in order until flushed.
  struct Outgoing {
    std::string node;
    relay::Message message;
    rooms::Frame frame;  // a frame's, to send it once to several members on one node
  };
  std::vector<Outgoing> outbox_;
};

// Registers the cluster's metric families.
void declare_cluster_metrics(base::Metrics& metrics);

}  // namespace tarvex::server::cluster
