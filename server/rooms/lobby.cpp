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

constexpr double kStepBuckets[] = {0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01};
// Snapshots are due every 1/30 s; 0.05 is the bound players start to feel, which hosts alert on.
constexpr double kSnapshotIntervalBuckets[] = {0.02,  0.03, 0.035, 0.04, 0.05,
                                               0.075, 0.1,  0.25,  0.5,  1};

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

void declare_game_metrics(base::Metrics& metrics) {
  metrics.declare("tarvex_rooms", base::Metrics::Kind::Gauge, "Open rooms");
  metrics.declare("tarvex_players", base::Metrics::Kind::Gauge, "Connections past hello");
  metrics.declare("tarvex_matches_running", base::Metrics::Kind::Gauge, "Matches being played");
  metrics.declare("tarvex_matches_total", base::Metrics::Kind::Counter, "Matches started");
  metrics.declare("tarvex_step_seconds", base::Metrics::Kind::Histogram,
                  "Time of one simulation step of one room", kStepBuckets);
  metrics.declare("tarvex_snapshot_interval_seconds", base::Metrics::Kind::Histogram,
                  "Time from one round of snapshots to the next while matches run",
                  kSnapshotIntervalBuckets);
  metrics.declare("tarvex_snapshot_bytes_total", base::Metrics::Kind::Counter,
                  "Snapshot bytes encoded (once per room, snapshot and protocol version)");
  metrics.declare("tarvex_messages_total", base::Metrics::Kind::Counter,
                  "Protocol messages, by direction");
  metrics.declare("tarvex_inputs_dropped_total", base::Metrics::Kind::Counter,
                  "Input messages over the per-connection rate, dropped");
  metrics.declare("tarvex_input_queue_repeats_total", base::Metrics::Kind::Counter,
                  "Steps that found a version-5 player's input queue empty");
  metrics.declare("tarvex_input_queue_drops_total", base::Metrics::Kind::Counter,
                  "Version-5 inputs pushed out of a full queue");
  metrics.declare("tarvex_bots", base::Metrics::Kind::Gauge, "Seats played by bots");
}

Lobby::Lobby(MatchSetup setup, Sink& sink, base::Metrics& metrics)
    : setup_(std::move(setup)), sink_(sink), metrics_(metrics) {
  if (bots_on()) nav_ = nav::Nav::build(setup_.map);
}

Lobby::~Lobby() = default;

void Lobby::error(ConnId conn, std::string_view message) {
  sink_.send(conn, frame_of(sm::Error{std::string(message)}), false);
}

void Lobby::update_gauges() {
  std::size_t running = 0, bots = 0;
  for (const auto& [code, room] : rooms_) {
    running += room->match ? 1u : 0u;
    bots += room->bots.size();
  }
  metrics_.set("tarvex_rooms", {}, static_cast<double>(rooms_.size()));
  metrics_.set("tarvex_bots", {}, static_cast<double>(bots));
  metrics_.set("tarvex_players", {}, static_cast<double>(players_.size()));
  metrics_.set("tarvex_matches_running", {}, static_cast<double>(running));
}

void Lobby::welcome(ConnId conn, const std::string& account_id, const std::string& username,
                    Greeting greeting, net::Version version) {
  if (const auto older = by_account_.find(account_id); older != by_account_.end()) {
    drop_player(older->second, base::kSignedInElsewhere);
  }
  by_account_[account_id] = conn;
  players_[conn] = Player{account_id, username, {}, version};
  if (greeting == Greeting::Send) {
    sink_.send(conn, frame_of(sm::Welcome{username, static_cast<std::uint32_t>(version)}, version),
               false);
  }
  update_gauges();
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

void Lobby::disconnected(ConnId conn) {
  const auto it = players_.find(conn);
  if (it == players_.end()) return;
  leave_room(conn, false);
  if (const auto acc = by_account_.find(it->second.account_id);
      acc != by_account_.end() && acc->second == conn) {
    by_account_.erase(acc);
  }
  players_.erase(it);
  update_gauges();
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
          const auto& player = players_[conn];
          const auto room = rooms_.find(player.room);
          if (room == rooms_.end() || !room->second->match) return;
          for (const auto& member : room->second->members) {
            if (member.conn != conn || !member.player) continue;
            if (member.version == net::Version::V4) {
              room->second->match->control(*member.player, m.input);
            } else {
              room->second->match->queue(*member.player, m.input, m.seq);
            }
          }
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

void Lobby::create_room(ConnId conn, std::uint64_t team_size, std::optional<std::string> code) {
  if (team_size < 2 || team_size > versus::kMostPerTeam) {
    error(conn, "a room needs a team size of 2 to 4");
    return;
  }
  leave_room(conn, false);
  auto room = std::make_unique<Room>();
  room->code = code ? std::move(*code) : fresh_code();
  room->team_size = team_size;
  auto& player = players_[conn];
  room->members.push_back({conn, player.name, Team::Red, std::nullopt, player.version});
  fill_seats(*room);
  player.room = room->code;
  log_room("room_created", room->code, {{"team_size", team_size}, {"host", player.name}});
  Room& placed = *rooms_.emplace(room->code, std::move(room)).first->second;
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
  room.members.push_back({conn, player.name, team, std::nullopt, player.version});
  player.room = code;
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
  if (room.match && member->player) room.match->remove_player(*member->player);
  const bool was_host = member == room.members.begin();
  const Team team = member->team;
  room.members.erase(member);
  if (!room.members.empty()) {
    if (room.match) {
      replace_in_match(room, team);
    } else {
      fill_seats(room);
    }
  }
  log_room("player_left", code, {{"player", player->second.name}});
  if (room.members.empty()) {
    log_room("room_closed", code);
    rooms_.erase(it);
    sink_.room_closed(code);
  } else {
    if (was_host) log_room("host_changed", code, {{"host", room.members.front().name}});
    broadcast_room(room);
  }
  update_gauges();
}

void Lobby::start_match(ConnId conn) {
  const auto it = rooms_.find(players_[conn].room);
  if (it == rooms_.end()) return error(conn, "you are not in a room");
  Room& room = *it->second;
  if (room.members.front().conn != conn) return error(conn, "only the host can start the match");
  // The host's second click on Start, sent before the first was answered: the client would take
  // an error for the match it just joined as a reason to leave it.
  if (room.match) return;
  const auto seated = [&](Team team) { return room.on_team(team) + room.bots_on(team); };
  if (seated(Team::Red) == 0 || seated(Team::Blue) == 0) {
    return error(conn, "each team needs a player to start");
  }
  std::vector<versus::Entrant> entrants;
  room.next_player = 1;
  for (auto& member : room.members) {
    member.player = room.next_player++;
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
    return error(conn, "the match could not start");
  }
  room.match.emplace(std::move(*match));
  room.decided_at.reset();
  metrics_.add("tarvex_matches_total");
  log_room("match_started", room.code,
           {{"players", room.members.size() + room.bots.size()}, {"bots", room.bots.size()}});
  broadcast_room(room);
  for (const auto& member : room.members) {
    sink_.send(member.conn,
               frame_of(sm::MatchStarted{*member.player, setup_.map_name, setup_.movement},
                        member.version),
               false);
  }
  update_gauges();
}

void Lobby::broadcast_room(Room& room) {
  RoomState state{room.code, room.team_size, {}, false, room.match.has_value()};
  for (const auto& member : room.members) {
    state.players.push_back({member.name, member.team, member.conn == room.members.front().conn});
  }
  for (const auto& seat : room.bots) state.players.push_back({seat.name, seat.team, false});
  // Two texts only: the host's and everybody else's.
  state.you_are_host = true;
  const Frame host = frame_of(sm::Room{state});
  state.you_are_host = false;
  const Frame others = frame_of(sm::Room{state});
  for (const auto& member : room.members) {
    sink_.send(member.conn, member.conn == room.members.front().conn ? host : others, false);
  }
}

void Lobby::end_match(Room& room) {
  room.match.reset();
  room.decided_at.reset();
  for (auto& member : room.members) member.player.reset();
  for (auto& seat : room.bots) seat.player.reset();
  room.crew.reset();
  log_room("match_ended", room.code);
  broadcast_room(room);
  update_gauges();
}

void Lobby::step(Clock::time_point now) {
  const bool send = ++steps_ % 2 == 0;
  std::vector<Room*> ended;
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
  for (Room* room : ended) end_match(*room);
}

}  // namespace tarvex::server::rooms
