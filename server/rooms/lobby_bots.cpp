// The lobby's bot seats: with bots on, every seat of a room that no human holds is played by a
// bot, a joining human takes over a bot's seat, and a human leaving a match is replaced.
#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "server/rooms/lobby_room.hpp"

namespace tarvex::server::rooms {
namespace {

// A room never holds more than seven bots at once, so the first free name is always there.
// The space in "Bot " keeps these names apart from every account's.
constexpr std::array<std::string_view, 12> kBotNames{"Ada", "Bruno", "Cleo", "Dax",  "Edda", "Finn",
                                                     "Gus", "Hana",  "Ivo",  "Juno", "Kit",  "Lev"};

std::string free_name(const Lobby::Room& room) {
  for (const std::string_view name : kBotNames) {
    std::string full = "Bot " + std::string(name);
    if (std::ranges::none_of(room.bots, [&](const auto& b) { return b.name == full; })) {
      return full;
    }
  }
  return "Bot " + std::to_string(room.bots.size() + 1);
}

}  // namespace

void Lobby::fill_seats(Room& room) {
  if (!bots_on()) return;
  for (const Team team : {Team::Red, Team::Blue}) {
    while (room.on_team(team) + room.bots_on(team) < room.team_size) {
      room.bots.push_back({free_name(room), team, std::nullopt});
    }
  }
}

Team Lobby::seat_human(Room& room) {
  Team team = room.on_team(Team::Blue) < room.on_team(Team::Red) ? Team::Blue : Team::Red;
  if (room.bots_on(team) == 0) team = other(team);
  // The latest bot of that team gives up its seat.
  for (auto seat = room.bots.rbegin(); seat != room.bots.rend(); ++seat) {
    if (seat->team != team) continue;
    room.bots.erase(std::next(seat).base());
    break;
  }
  return team;
}

void Lobby::replace_in_match(Room& room, Team team) {
  if (!bots_on() || !room.match || !room.crew) return;
  const PlayerId id = room.next_player++;
  Room::BotSeat seat{free_name(room), team, id};
  if (!room.match->add_player({id, seat.name, team})) return;
  room.crew->seat(id);
  room.bots.push_back(std::move(seat));
}

void Lobby::keep_for_bot(Room& room, Team team, PlayerId id) {
  // The bot that stood in keeps the seat: same player, same slot and score.
  room.bots.push_back({free_name(room), team, id});
  if (room.match) room.match->rename(id, room.bots.back().name);
}

void Lobby::enlist_bots(Room& room, std::vector<versus::Entrant>& entrants) {
  room.crew.reset();
  if (!bots_on()) return;
  room.crew.emplace(nav_, setup_.bots.skill, random_seed());
  for (auto& seat : room.bots) {
    seat.player = room.next_player++;
    entrants.push_back({*seat.player, seat.name, seat.team});
    room.crew->seat(*seat.player);
  }
}

}  // namespace tarvex::server::rooms
