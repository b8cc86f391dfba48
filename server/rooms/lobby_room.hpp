// One room as the lobby keeps it; only the lobby's own sources include this.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/bots/bot_crew.hpp"
#include "server/rooms/lobby.hpp"

namespace tarvex::server::rooms {

struct Lobby::Room {
  struct Member {
    ConnId conn = 0;
    std::string name;
    Team team = Team::Red;
    std::optional<PlayerId> player;  // while playing in the running match
    net::Version version = net::Version::V4;
    std::string account_id;
    Clock::time_point heard_at{};  // the last input, or the match's start
    // Silent past kSilentDrop: the seat is held while the connection stays open.
    std::optional<Clock::time_point> silent_since;
  };
  static Member member_of(ConnId conn, const Player& player, Team team,
                          std::optional<PlayerId> id = std::nullopt) {
    Member m;
    m.conn = conn;
    m.name = player.name;
    m.team = team;
    m.player = id;
    m.version = player.version;
    m.account_id = player.account_id;
    return m;
  }
  // A dropped member's seat in the running match, kept for the account's rejoin.
  struct Held {
    std::string account_id;
    std::string name;
    Team team = Team::Red;
    PlayerId player = 0;
    Clock::time_point until{};
  };
  // A seat played by a bot: no connection, never the host.
  struct BotSeat {
    std::string name;
    Team team = Team::Red;
    std::optional<PlayerId> player;
  };
  std::string code;
  std::uint64_t team_size = 0;
  std::vector<Member> members;  // in the order they joined; the first is the host
  std::vector<BotSeat> bots;    // in seat order; always empty with bots off
  std::vector<Held> held;       // only while a match runs
  Access access = Access::Private;
  std::uint64_t made = 0;  // rooms made before this one; quick play prefers the oldest
  // A public room with no match: since when it has waited with a human in it.
  std::optional<Clock::time_point> waiting_since;
  std::optional<versus::TeamMatch> match;
  std::optional<bot::Crew> crew;  // the bots' brains while a match runs
  PlayerId next_player = 1;       // ids of the running match are never given twice
  std::optional<Clock::time_point> decided_at;

  std::size_t on_team(Team team) const {
    return static_cast<std::size_t>(
        std::ranges::count_if(members, [team](const Member& m) { return m.team == team; }));
  }
  std::size_t humans() const { return members.size() + held.size(); }
  ConnId host() const { return members.empty() ? 0 : members.front().conn; }
  bool undecided() const { return match && !match->result(); }
  std::size_t bots_on(Team team) const {
    return static_cast<std::size_t>(
        std::ranges::count_if(bots, [team](const BotSeat& b) { return b.team == team; }));
  }
};

std::uint64_t random_seed();

}  // namespace tarvex::server::rooms
