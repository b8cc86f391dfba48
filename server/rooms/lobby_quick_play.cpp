// Quick play: a seat in the public room with the most humans, a running match's bot seat
// included, or a new public room of the server's quick-play size, started on its own.
#include <algorithm>

#include "server/base/log.hpp"
#include "server/rooms/lobby_room.hpp"
#include "server/rooms/quick_play.hpp"

namespace tarvex::server::rooms {

std::optional<std::size_t> pick_room(std::span<const RoomOffer> rooms) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    const RoomOffer& room = rooms[i];
    if (room.access != Access::Public || room.free_seats == 0) continue;
    if (!best || room.humans > rooms[*best].humans) best = i;
  }
  return best;
}

std::size_t Lobby::free_seats(const Room& room) {
  const std::size_t seats = 2 * room.team_size;
  if (room.match) return room.undecided() ? room.bots.size() : 0;
  return seats - std::min(seats, room.humans());
}

const Lobby::Room* Lobby::pick_public(ConnId conn) const {
  const auto player = players_.find(conn);
  const std::string current = player == players_.end() ? std::string() : player->second.room;
  std::vector<const Room*> candidates;
  for (const auto& [code, room] : rooms_) {
    if (code != current) candidates.push_back(room.get());
  }
  // rooms_ is ordered by code; quick play prefers the oldest room among equals.
  std::ranges::sort(candidates, {}, &Room::made);
  std::vector<RoomOffer> offers;
  for (const Room* room : candidates) {
    offers.push_back({room->access, room->humans(), free_seats(*room)});
  }
  const auto pick = pick_room(offers);
  return pick ? candidates[*pick] : nullptr;
}

std::optional<Lobby::PublicPick> Lobby::best_public(ConnId conn) const {
  const Room* room = pick_public(conn);
  if (!room) return std::nullopt;
  return PublicPick{room->code, room->humans()};
}

void Lobby::quick_play(ConnId conn, std::optional<std::string> claimed_code) {
  if (!players_.contains(conn)) return;
  if (const Room* room = pick_public(conn)) return seat_in(*rooms_.at(room->code), conn);
  create_room(conn, setup_.quick_play_size, std::move(claimed_code), Access::Public);
}

void Lobby::quick_join(ConnId conn, const std::string& code) {
  if (!players_.contains(conn)) return;
  const auto room = rooms_.find(code);
  if (room == rooms_.end() || room->second->access != Access::Public ||
      free_seats(*room->second) == 0) {
    return error(conn, "the room is full");
  }
  seat_in(*room->second, conn);
}

void Lobby::seat_in(Room& room, ConnId conn) {
  leave_room(conn, false);
  auto& player = players_[conn];
  if (!room.match) {
    const Team team = bots_on()                                            ? seat_human(room)
                      : room.on_team(Team::Blue) < room.on_team(Team::Red) ? Team::Blue
                                                                           : Team::Red;
    room.members.push_back(Room::member_of(conn, player, team));
    player.room = room.code;
    start_waiting(room);
    base::log_line({{"event", "player_joined"}, {"room", room.code}, {"player", player.name}});
    broadcast_room(room);
    update_gauges();
    return;
  }
  // A running match: the newcomer takes over a bot's player, on the team with fewer humans
  // where there is one, keeping its slot and score as a rejoin does.
  const auto humans_on = [&](Team team) {
    return room.on_team(team) +
           static_cast<std::size_t>(std::ranges::count(room.held, team, &Room::Held::team));
  };
  Team team = humans_on(Team::Blue) < humans_on(Team::Red) ? Team::Blue : Team::Red;
  if (room.bots_on(team) == 0) team = other(team);
  const auto seat = std::ranges::find_if(
      room.bots, [&](const Room::BotSeat& b) { return b.team == team && b.player.has_value(); });
  if (seat == room.bots.end()) return error(conn, "the room is full");
  const PlayerId id = *seat->player;
  room.bots.erase(seat);
  if (room.crew) room.crew->unseat(id);
  room.match->hand_over(id,
                        player.version == net::Version::V4 ? versus::InputPacing::Latest
                                                           : versus::InputPacing::Queued,
                        versus::TeamMatch::Numbering::Restarts);
  room.match->rename(id, player.name);
  auto member = Room::member_of(conn, player, team, id);
  member.heard_at = now_;
  room.members.push_back(std::move(member));
  player.room = room.code;
  base::log_line({{"event", "player_joined"}, {"room", room.code}, {"player", player.name}});
  broadcast_room(room);
  send_match_started(room, conn);
  update_gauges();
}

void Lobby::start_waiting(Room& room) {
  if (room.access == Access::Public && !room.match && !room.members.empty() &&
      !room.waiting_since) {
    room.waiting_since = now_;
  }
}

}  // namespace tarvex::server::rooms
