// Telling a drop from a leave, and keeping the seat of a dropped member for its rejoin. Only
// `leave_room` (or a plain sign-in elsewhere) gives a seat up at once; a connection that closes
// in an undecided match, or falls silent there, leaves its seat held: a bot plays it meanwhile
// with bots on, else the body stands still.
#include <algorithm>

#include "server/base/log.hpp"
#include "server/base/texts.hpp"
#include "server/rooms/lobby_room.hpp"

namespace tarvex::server::rooms {

namespace sm = server_message;

namespace {

versus::InputPacing pacing_of(net::Version version) {
  return version == net::Version::V4 ? versus::InputPacing::Latest : versus::InputPacing::Queued;
}

void log_seat(std::string_view event, std::string_view code, std::string_view player) {
  base::log_line({{"event", event}, {"room", code}, {"player", player}});
}

}  // namespace

void Lobby::welcome(ConnId conn, const std::string& account_id, const std::string& username,
                    Greeting greeting, net::Version version, Arrival arrival) {
  std::optional<ConnId> older;
  if (const auto it = by_account_.find(account_id); it != by_account_.end()) older = it->second;
  if (older && arrival == Arrival::Fresh) drop_player(*older, base::kSignedInElsewhere);
  // A plain sign-in means the player has moved on: whatever was held for them is given up.
  if (arrival == Arrival::Fresh) give_up_hold(account_id);
  by_account_[account_id] = conn;
  players_[conn] = Player{account_id, username, {}, version};
  if (greeting == Greeting::Send) {
    sm::Welcome hello{username, static_cast<std::uint32_t>(version)};
    hello.quick_play = true;
    hello.rejoin_seconds = static_cast<std::uint32_t>(setup_.rejoin_hold.count());
    sink_.send(conn, frame_of(hello, version), false);
  }
  if (arrival == Arrival::Rejoin) {
    const bool back = (older && take_over(conn, *older)) || take_back(conn);
    if (older && players_.contains(*older)) drop_player(*older, base::kSignedInElsewhere);
    if (!back) error(conn, kNoSeatToRejoin);
  }
  update_gauges();
}

void Lobby::disconnected(ConnId conn, Ending ending) {
  const auto it = players_.find(conn);
  if (it == players_.end()) return;
  const auto room = rooms_.find(it->second.room);
  if (ending == Ending::Dropped && room != rooms_.end() && room->second->undecided()) {
    hold_seat(*room->second, conn);
  } else {
    leave_room(conn, false);
  }
  if (const auto acc = by_account_.find(it->second.account_id);
      acc != by_account_.end() && acc->second == conn) {
    by_account_.erase(acc);
  }
  players_.erase(it);
  update_gauges();
}

void Lobby::input_from(ConnId conn, const client_message::Input& input) {
  const auto room = rooms_.find(players_[conn].room);
  if (room == rooms_.end() || !room->second->match) return;
  Room& r = *room->second;
  for (auto& member : r.members) {
    if (member.conn != conn || !member.player) continue;
    member.heard_at = now_;
    if (member.silent_since) {
      // Back on its own connection: the seat was only held, and is the player's again at once.
      member.silent_since.reset();
      if (r.crew) r.crew->unseat(*member.player);
      r.match->hand_over(*member.player, pacing_of(member.version),
                         versus::TeamMatch::Numbering::Continues);
      log_seat("seat_back", r.code, member.name);
    }
    if (member.version == net::Version::V4) {
      r.match->control(*member.player, input.input);
    } else {
      r.match->queue(*member.player, input.input, input.seq);
    }
  }
}

void Lobby::hold_seat(Room& room, ConnId conn) {
  const auto member = std::ranges::find(room.members, conn, &Room::Member::conn);
  if (member == room.members.end() || !member->player) return leave_room(conn, false);
  if (!member->silent_since) {
    room.match->hand_over(*member->player, versus::InputPacing::Latest,
                          versus::TeamMatch::Numbering::Continues);
    if (room.crew) room.crew->seat(*member->player);
  }
  // A silence already held the seat; the hold runs from when it began.
  const auto since = member->silent_since.value_or(now_);
  room.held.push_back({member->account_id, member->name, member->team, *member->player,
                       since + setup_.rejoin_hold});
  held_[member->account_id] = room.code;
  sink_.seat_held(member->account_id, room.code, setup_.rejoin_hold);
  const bool was_host = member == room.members.begin();
  room.members.erase(member);
  players_[conn].room.clear();
  log_seat("seat_held", room.code, room.held.back().name);
  if (was_host && !room.members.empty()) {
    base::log_line(
        {{"event", "host_changed"}, {"room", room.code}, {"host", room.members.front().name}});
  }
  broadcast_room(room);
}

std::vector<ConnId> Lobby::check_seats(Room& room) {
  std::vector<ConnId> gone;
  if (!room.undecided()) return gone;
  for (auto& member : room.members) {
    if (!member.player) continue;
    if (!member.silent_since && now_ - member.heard_at >= kSilentDrop) {
      member.silent_since = now_;
      room.match->hand_over(*member.player, versus::InputPacing::Latest,
                            versus::TeamMatch::Numbering::Continues);
      if (room.crew) room.crew->seat(*member.player);
      log_seat("seat_silent", room.code, member.name);
    } else if (member.silent_since && now_ - *member.silent_since >= setup_.rejoin_hold) {
      gone.push_back(member.conn);
    }
  }
  for (std::size_t i = room.held.size(); i-- > 0;) {
    if (now_ >= room.held[i].until) end_hold(room, i);
  }
  return gone;
}

void Lobby::end_hold(Room& room, std::size_t index) {
  const Room::Held seat = room.held[index];
  room.held.erase(room.held.begin() + static_cast<std::ptrdiff_t>(index));
  forget_hold(seat.account_id);
  log_seat("seat_released", room.code, seat.name);
  if (room.match && room.crew) {
    keep_for_bot(room, seat.team, seat.player);
  } else if (room.match) {
    room.match->remove_player(seat.player);
  }
  broadcast_room(room);
  update_gauges();
}

void Lobby::forget_hold(const std::string& account_id) {
  const auto it = held_.find(account_id);
  if (it == held_.end()) return;
  sink_.seat_freed(account_id, it->second);
  held_.erase(it);
}

void Lobby::give_up_hold(const std::string& account_id) {
  const auto it = held_.find(account_id);
  if (it == held_.end()) return;
  const auto room = rooms_.find(it->second);
  if (room == rooms_.end()) return forget_hold(account_id);
  Room& r = *room->second;
  const auto seat = std::ranges::find(r.held, account_id, &Room::Held::account_id);
  if (seat == r.held.end()) return forget_hold(account_id);
  end_hold(r, static_cast<std::size_t>(seat - r.held.begin()));
  close_if_empty(r.code);
}

bool Lobby::take_over(ConnId conn, ConnId older) {
  const auto old_player = players_.find(older);
  if (old_player == players_.end()) return false;
  const auto room = rooms_.find(old_player->second.room);
  if (room == rooms_.end() || !room->second->undecided()) return false;
  Room& r = *room->second;
  const auto member = std::ranges::find(r.members, older, &Room::Member::conn);
  if (member == r.members.end() || !member->player) return false;
  // The old connection has not been noticed gone yet; the seat moves over without a gap.
  auto& player = players_[conn];
  member->conn = conn;
  member->version = player.version;
  member->heard_at = now_;
  member->silent_since.reset();
  if (r.crew) r.crew->unseat(*member->player);
  r.match->hand_over(*member->player, pacing_of(player.version),
                     versus::TeamMatch::Numbering::Restarts);
  player.room = r.code;
  old_player->second.room.clear();
  log_seat("seat_rejoined", r.code, member->name);
  broadcast_room(r);
  send_match_started(r, conn);
  return true;
}

bool Lobby::take_back(ConnId conn) {
  auto& player = players_[conn];
  const auto it = held_.find(player.account_id);
  if (it == held_.end()) return false;
  const auto room = rooms_.find(it->second);
  forget_hold(player.account_id);
  if (room == rooms_.end() || !room->second->undecided()) return false;
  Room& r = *room->second;
  const auto seat = std::ranges::find(r.held, player.account_id, &Room::Held::account_id);
  if (seat == r.held.end()) return false;
  auto member = Room::member_of(conn, player, seat->team, seat->player);
  member.heard_at = now_;
  r.held.erase(seat);
  if (r.crew) r.crew->unseat(*member.player);
  r.match->hand_over(*member.player, pacing_of(player.version),
                     versus::TeamMatch::Numbering::Restarts);
  r.members.push_back(std::move(member));
  player.room = r.code;
  log_seat("seat_rejoined", r.code, player.name);
  broadcast_room(r);
  send_match_started(r, conn);
  return true;
}

}  // namespace tarvex::server::rooms
