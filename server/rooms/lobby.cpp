#include "server/rooms/lobby.hpp"

#include <algorithm>
#include <cstring>

#include "server/base/codec.hpp"
#include "server/base/log.hpp"
#include "server/base/texts.hpp"
#include "server/rooms/lobby_room.hpp"

namespace tarvex::server::rooms {

namespace sm = server_message;
namespace cm = client_message;

namespace {

void log_room(std::string_view event, std::string_view code, nlohmann::ordered_json extra = {}) {
  nlohmann::ordered_json line{{"event", event}, {"room", code}};
  for (auto& [key, value] : extra.items()) line[key] = value;
  base::log_line(line);
}

versus::InputPacing pacing_of(net::Version version) {
  return version == net::Version::V4 ? versus::InputPacing::Latest : versus::InputPacing::Queued;
}

}  // namespace

std::uint64_t random_seed() {
  const auto bytes = base::random_bytes(8);
  std::uint64_t seed = 0;
  if (bytes) std::memcpy(&seed, bytes->data(), sizeof seed);
  return seed;
}

Frame frame_of(const ServerMessage& message, net::Version version) {
  auto text = net::encode(message, version);
  // A name is checked when it is chosen, so encoding cannot fail; an empty frame is never sent.
  return std::make_shared<const std::string>(text ? std::move(*text) : std::string());
}

Lobby::Lobby(MatchSetup setup, Sink& sink, base::Metrics& metrics)
    : setup_(std::move(setup)), sink_(sink), metrics_(metrics) {
  if (bots_on()) nav_ = nav::Nav::build(setup_.map);
}

Lobby::~Lobby() = default;

void Lobby::error(ConnId conn, std::string_view message) {
  sink_.send(conn, frame_of(sm::Error{std::string(message)}), false);
}

void Lobby::displace(const std::string& account_id, ConnId conn) {
  const auto it = by_account_.find(account_id);
  if (it == by_account_.end() || it->second != conn) return;
  by_account_.erase(it);
  drop_player(conn, base::kSignedInElsewhere);
  update_gauges();
}

void Lobby::drop_player(ConnId conn, std::string_view reason) {
  leave_room(conn, false);
  players_.erase(conn);
  sink_.refuse(conn, reason);
}

bool Lobby::in_room(ConnId conn) const {
  const auto it = players_.find(conn);
  return it != players_.end() && rooms_.contains(it->second.room);
}

std::string Lobby::normal_code(std::string_view typed) {
  std::string code(typed);
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return code;
}

std::optional<std::string> Lobby::random_code() {
  const auto bytes = base::random_bytes(kCodeLength);
  if (!bytes) return std::nullopt;
  std::string code;
  for (const char b : *bytes) {
    code += kCodeAlphabet[static_cast<unsigned char>(b) % kCodeAlphabet.size()];
  }
  return code;
}

void Lobby::receive(ConnId conn, const ClientMessage& message) {
  if (!players_.contains(conn)) return;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, cm::CreateRoom>) {
          create_room(conn, m.team_size, std::nullopt);
        } else if constexpr (std::is_same_v<M, cm::JoinRoom>) {
          join_room(conn, m.code);
        } else if constexpr (std::is_same_v<M, cm::LeaveRoom>) {
          leave_room(conn, true);
        } else if constexpr (std::is_same_v<M, cm::StartMatch>) {
          start_match(conn);
        } else if constexpr (std::is_same_v<M, cm::Input>) {
          input_from(conn, m);
        } else if constexpr (std::is_same_v<M, cm::QuickPlay>) {
          quick_play(conn);
        } else if constexpr (std::is_same_v<M, cm::Hello>) {
          error(conn, "you have already said hello");
        }
      },
      message);
}

std::string Lobby::fresh_code() const {
  for (;;) {
    auto code = random_code();
    if (code && !rooms_.contains(*code)) return std::move(*code);
  }
}

void Lobby::create_claimed_room(ConnId conn, std::uint64_t team_size, std::string code) {
  if (!players_.contains(conn) || rooms_.contains(code)) return;
  create_room(conn, team_size, std::move(code));
}

void Lobby::create_room(ConnId conn, std::uint64_t team_size, std::optional<std::string> code,
                        Access access) {
  if (team_size < 2 || team_size > versus::kMostPerTeam) {
    error(conn, "a room needs a team size of 2 to 4");
    return;
  }
  leave_room(conn, false);
  auto room = std::make_unique<Room>();
  room->code = code ? std::move(*code) : fresh_code();
  room->team_size = team_size;
  room->access = access;
  room->made = rooms_made_++;
  auto& player = players_[conn];
  room->members.push_back(Room::member_of(conn, player, Team::Red));
  fill_seats(*room);
  player.room = room->code;
  log_room("room_created", room->code,
           {{"team_size", team_size}, {"host", player.name}, {"public", access == Access::Public}});
  Room& placed = *rooms_.emplace(room->code, std::move(room)).first->second;
  start_waiting(placed);
  broadcast_room(placed);
  update_gauges();
}

void Lobby::join_room(ConnId conn, std::string_view typed) {
  const std::string code = normal_code(typed);
  const auto it = rooms_.find(code);
  if (it == rooms_.end()) return error(conn, "no room with that code");
  Room& room = *it->second;
  auto& player = players_[conn];
  if (player.room == code) return broadcast_room(room);
  if (room.members.size() >= 2 * room.team_size) return error(conn, "the room is full");
  if (room.match) return error(conn, "the match has already started");
  leave_room(conn, false);
  const Team team = bots_on()                                            ? seat_human(room)
                    : room.on_team(Team::Blue) < room.on_team(Team::Red) ? Team::Blue
                                                                         : Team::Red;
  room.members.push_back(Room::member_of(conn, player, team));
  player.room = code;
  start_waiting(room);
  log_room("player_joined", code, {{"player", player.name}});
  broadcast_room(room);
  update_gauges();
}

void Lobby::leave_room(ConnId conn, bool tell) {
  const auto player = players_.find(conn);
  if (player == players_.end()) return;
  const std::string code = std::exchange(player->second.room, {});
  if (tell) sink_.send(conn, frame_of(sm::LeftRoom{}), false);
  const auto it = rooms_.find(code);
  if (it == rooms_.end()) return;
  Room& room = *it->second;
  const auto member = std::ranges::find(room.members, conn, &Room::Member::conn);
  if (member == room.members.end()) return;
  if (room.match && member->player) {
    room.match->remove_player(*member->player);
    // A bot may have stood in for a silent member.
    if (room.crew) room.crew->unseat(*member->player);
  }
  const bool was_host = member == room.members.begin();
  const Team team = member->team;
  room.members.erase(member);
  if (room.humans() > 0) {
    if (room.match) {
      replace_in_match(room, team);
    } else {
      fill_seats(room);
    }
  }
  log_room("player_left", code, {{"player", player->second.name}});
  if (was_host && !room.members.empty()) {
    log_room("host_changed", code, {{"host", room.members.front().name}});
  }
  broadcast_room(room);
  close_if_empty(code);
  update_gauges();
}

void Lobby::start_match(ConnId conn) {
  const auto it = rooms_.find(players_[conn].room);
  if (it == rooms_.end()) return error(conn, "you are not in a room");
  Room& room = *it->second;
  if (room.host() != conn) return error(conn, "only the host can start the match");
  // The host's second click on Start, sent before the first was answered: the client would take
  // an error for the match it just joined as a reason to leave it.
  if (room.match) return;
  if (const auto failed = begin_match(room)) error(conn, *failed);
}

std::optional<std::string> Lobby::begin_match(Room& room) {
  const auto seated = [&](Team team) { return room.on_team(team) + room.bots_on(team); };
  if (seated(Team::Red) == 0 || seated(Team::Blue) == 0) {
    return "each team needs a player to start";
  }
  std::vector<versus::Entrant> entrants;
  room.next_player = 1;
  for (auto& member : room.members) {
    member.player = room.next_player++;
    member.heard_at = now_;
    member.silent_since.reset();
    entrants.push_back({*member.player, member.name, member.team, pacing_of(member.version)});
  }
  enlist_bots(room, entrants);
  auto match =
      versus::TeamMatch::create(setup_.map, setup_.arsenal, setup_.movement, entrants,
                                Rng(random_seed()), versus::MatchSettings{setup_.match_seconds});
  if (!match) {
    log_room("match_failed", room.code, {{"reason", match.error()}});
    for (auto& member : room.members) member.player.reset();
    for (auto& seat : room.bots) seat.player.reset();
    room.crew.reset();
    return "the match could not start";
  }
  room.match.emplace(std::move(*match));
  room.decided_at.reset();
  room.waiting_since.reset();
  metrics_.add("tarvex_matches_total");
  log_room("match_started", room.code,
           {{"players", room.members.size() + room.bots.size()}, {"bots", room.bots.size()}});
  broadcast_room(room);
  for (const auto& member : room.members) send_match_started(room, member.conn);
  update_gauges();
  return std::nullopt;
}

void Lobby::send_match_started(const Room& room, ConnId conn) {
  const auto member = std::ranges::find(room.members, conn, &Room::Member::conn);
  if (member == room.members.end() || !member->player) return;
  sink_.send(conn,
             frame_of(sm::MatchStarted{*member->player, setup_.map_name, setup_.movement},
                      member->version),
             false);
}

void Lobby::broadcast_room(Room& room) {
  RoomState state{room.code, room.team_size,         {},
                  false,     room.match.has_value(), room.access == Access::Public};
  for (const auto& member : room.members) {
    state.players.push_back({member.name, member.team, member.conn == room.host()});
  }
  // A held seat is still its player's, though nobody is connected to it.
  for (const auto& seat : room.held) state.players.push_back({seat.name, seat.team, false});
  for (const auto& seat : room.bots) state.players.push_back({seat.name, seat.team, false});
  if (room.access == Access::Public) sink_.public_room(room.code, room.humans(), free_seats(room));
  // At most four texts: the host's and everybody else's, in each version.
  Frame texts[2][2];
  for (const auto& member : room.members) {
    const bool host = member.conn == room.host();
    Frame& text = texts[host ? 1 : 0][member.version == net::Version::V4 ? 0 : 1];
    if (!text) {
      state.you_are_host = host;
      text = frame_of(sm::Room{state}, member.version);
    }
    sink_.send(member.conn, text, false);
  }
}

void Lobby::end_match(Room& room) {
  // A seat is held in a match only; the next one seats whoever is there.
  for (const auto& seat : room.held) forget_hold(seat.account_id);
  room.held.clear();
  fill_seats(room);
  room.match.reset();
  room.decided_at.reset();
  for (auto& member : room.members) member.player.reset();
  for (auto& seat : room.bots) seat.player.reset();
  room.crew.reset();
  log_room("match_ended", room.code);
  start_waiting(room);
  broadcast_room(room);
  update_gauges();
}

void Lobby::close_if_empty(const std::string& code) {
  const auto it = rooms_.find(code);
  if (it == rooms_.end() || it->second->humans() > 0) return;
  for (const auto& seat : it->second->held) forget_hold(seat.account_id);
  log_room("room_closed", code);
  rooms_.erase(it);
  sink_.room_closed(code);
  update_gauges();
}

void Lobby::step(Clock::time_point now) {
  now_ = now;
  const bool send = ++steps_ % 2 == 0;
  std::vector<Room*> ended;
  std::vector<Room*> due;  // public rooms whose wait is over
  std::vector<ConnId> gone_silent;
  for (auto& [code, room] : rooms_) {
    if (room->match) {
      for (const ConnId conn : check_seats(*room)) gone_silent.push_back(conn);
    } else if (room->waiting_since && (now - *room->waiting_since >= setup_.quick_play_wait ||
                                       room->humans() == 2 * room->team_size)) {
      due.push_back(room.get());
    }
  }
  // A wait that ends with a team still empty goes on until the team has somebody.
  for (Room* room : due) static_cast<void>(begin_match(*room));
  for (const ConnId conn : gone_silent) leave_room(conn, true);
  bool sent = false;
  for (auto& [code, room] : rooms_) {
    if (!room->match) continue;
    auto& match = *room->match;
    const auto started = Clock::now();
    if (room->crew) room->crew->drive(match);
    match.step();
    metrics_.observe("tarvex_step_seconds",
                     std::chrono::duration<double>(Clock::now() - started).count());
    if (const auto tally = match.take_input_tally(); tally.repeats + tally.drops > 0) {
      metrics_.add("tarvex_input_queue_repeats_total", {}, static_cast<double>(tally.repeats));
      metrics_.add("tarvex_input_queue_drops_total", {}, static_cast<double>(tally.drops));
    }
    if (match.result() && !room->decided_at) {
      room->decided_at = now;
      log_room("match_decided", code);
    }
    if (send) {
      // One text per version the room's players speak, however many players speak it.
      const ServerMessage snapshot{sm::Snapshot{match.snapshot()}};
      Frame texts[2];
      sent = true;
      for (const auto& member : room->members) {
        if (!member.player) continue;
        Frame& text = texts[member.version == net::Version::V4 ? 0 : 1];
        if (!text) {
          text = frame_of(snapshot, member.version);
          metrics_.add("tarvex_snapshot_bytes_total", {}, static_cast<double>(text->size()));
        }
        sink_.send(member.conn, text, true);
      }
    }
    if (room->decided_at && now - *room->decided_at >= kResultsLinger) ended.push_back(room.get());
  }
  if (send) {
    // The wait before a match, or between two, is no interval a player sees.
    if (sent && last_snapshots_) {
      metrics_.observe("tarvex_snapshot_interval_seconds",
                       std::chrono::duration<double>(now - *last_snapshots_).count());
    }
    last_snapshots_ = sent ? std::optional(now) : std::nullopt;
  }
  std::vector<std::string> emptied;
  for (Room* room : ended) {
    end_match(*room);
    emptied.push_back(room->code);
  }
  for (auto& [code, room] : rooms_) {
    if (room->humans() == 0) emptied.push_back(code);
  }
  for (const auto& code : emptied) close_if_empty(code);
}

}  // namespace tarvex::server::rooms
