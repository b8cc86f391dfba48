// What a request needs from Redis, looked up on a worker before the lobby's strand handles it:
// a join's room, a new room's code, quick play's best public room elsewhere.
#include <algorithm>
#include <functional>

#include "core/versus/team_match.hpp"
#include "server/base/log.hpp"
#include "server/cluster/hub.hpp"

namespace tarvex::server::cluster {

namespace cm = client_message;

namespace {

// Codes are drawn from a billion; ten clashes in a row mean Redis is not answering sense.
constexpr int kClaimTries = 10;

}  // namespace

void ClusterHub::find_public_room(cluster::Wire& wire, Prepared& prepared) {
  auto rooms = wire.public_rooms();
  if (!rooms) return;  // this node's own rooms still serve
  std::ranges::stable_sort(*rooms, std::greater<>{}, &PublicRoom::humans);
  int asked = 0;
  for (const auto& room : *rooms) {
    if (room.free_seats == 0) continue;
    // A few look-ups at most: past them this node's own rooms, or a new one, serve.
    if (++asked > kPublicLookups) break;
    const auto at = wire.locate_room(room.code);
    if (!at || !*at || (*at)->node == wire.self().node) continue;
    prepared.public_at = **at;
    prepared.public_code = room.code;
    prepared.public_humans = room.humans;
    return;
  }
}

Prepared ClusterHub::prepare(cluster::Wire& wire, const ClientMessage& message) {
  Prepared prepared;
  if (const auto* join = std::get_if<cm::JoinRoom>(&message)) {
    auto at = wire.locate_room(rooms::Lobby::normal_code(join->code));
    if (at) {
      prepared.room_at = std::move(*at);
    } else {
      prepared.failure = at.error();
    }
  } else if (const auto* create = std::get_if<cm::CreateRoom>(&message);
             create || std::holds_alternative<cm::QuickPlay>(message)) {
    if (!create) find_public_room(wire, prepared);
    // A size the lobby refuses needs no code.
    if (create && (create->team_size < 2 || create->team_size > versus::kMostPerTeam)) {
      return prepared;
    }
    for (int i = 0; i < kClaimTries && prepared.claimed_code.empty(); ++i) {
      auto code = rooms::Lobby::random_code();
      if (!code) continue;
      auto claimed = wire.claim_room(*code);
      if (!claimed) {
        prepared.failure = claimed.error();
        break;
      }
      if (*claimed) prepared.claimed_code = std::move(*code);
    }
    if (prepared.claimed_code.empty() && prepared.failure.empty()) {
      prepared.failure = "no free room code";
    }
  }
  if (!prepared.failure.empty()) {
    base::log_line(
        {{"event", "cluster_trouble"}, {"what", "request"}, {"reason", prepared.failure}});
  }
  return prepared;
}

}  // namespace tarvex::server::cluster
