// Rooms and their matches, as the game server keeps them: who is connected as whom, which room
// each player is in, and the running team matches. No network here: the lobby is driven by
// calls from one strand and answers through a Sink, so it is tested directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bots/bot.hpp"
#include "core/net/protocol.hpp"
#include "core/versus/team_match.hpp"
#include "server/base/metrics.hpp"

namespace tarvex::server::rooms {

using ConnId = std::uint64_t;
using Frame = std::shared_ptr<const std::string>;

inline constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t kCodeLength = 6;
inline constexpr auto kResultsLinger = std::chrono::seconds(3);

// Where the lobby's messages go. `droppable` frames (snapshots) may be skipped by a member that
// cannot keep up; every other frame is delivered in order.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void send(ConnId to, Frame frame, bool droppable) = 0;
  // Sends an `error` with this message, then closes the connection.
  virtual void refuse(ConnId to, std::string_view message) = 0;
  // The room's last member left; its code may be given again.
  virtual void room_closed(std::string_view /*code*/) {}
};

enum class Bots { Off, On };
// Whether game connections offer WebSocket compression (permessage-deflate).
enum class Compression { On, Off };

// Whether a player's arrival is answered with `welcome`: not when the player was welcomed by
// another node and only plays here.
enum class Greeting { Send, Silent };

// With bots on, every seat of a room that no human holds is played by a bot.
struct BotSettings {
  Bots bots = Bots::Off;
  bot::Skill skill = bot::Skill::Normal;
};

// What every match is played with.
struct MatchSetup {
  MapDef map;
  std::string map_name;  // as the client looks maps up ("hangar")
  Arsenal arsenal;
  MovementParams movement;
  float match_seconds = 300.0f;
  BotSettings bots = {};
  // The newest protocol version a `hello` may name; older clients are always welcome.
  tarvex::net::Version newest_protocol = tarvex::net::kNewestVersion;
  Compression compression = Compression::On;
};

// Encodes a server message once (the text is shared by every receiver of that version).
Frame frame_of(const ServerMessage& message,
               tarvex::net::Version version = tarvex::net::Version::V4);

class Lobby {
 public:
  using Clock = std::chrono::steady_clock;

  // With bots on this builds the map's navigation once (a few milliseconds).
  Lobby(MatchSetup setup, Sink& sink, base::Metrics& metrics);
  ~Lobby();

  // A connection said a good `hello` for this account. An older connection of the same account
  // is refused with "signed in elsewhere" and leaves its room.
  // `version`: the protocol version the connection speaks; what the lobby sends it is written
  // in that version.
  void welcome(ConnId conn, const std::string& account_id, const std::string& username,
               Greeting greeting = Greeting::Send,
               tarvex::net::Version version = tarvex::net::Version::V4);
  // The account signed in on another node: its connection `conn` here, if it is still the
  // account's, is refused with "signed in elsewhere" and leaves its room.
  void displace(const std::string& account_id, ConnId conn);
  // Any message after `hello` other than `ping` (answered by the connection itself).
  void receive(ConnId conn, const ClientMessage& message);
  // The connection is gone: it leaves its room.
  void disconnected(ConnId conn);
  // `create_room` with a code already claimed for this lobby elsewhere (a cluster's directory).
  void create_claimed_room(ConnId conn, std::uint64_t team_size, std::string code);
  // Leaves its room without being told (it went to a room elsewhere).
  void leave_quietly(ConnId conn) { leave_room(conn, false); }
  bool has_room(std::string_view code) const { return rooms_.contains(code); }
  bool in_room(ConnId conn) const;
  // Steps every running match by one fixed step, and every other step sends the snapshots.
  void step(Clock::time_point now);

  std::size_t room_count() const { return rooms_.size(); }
  const MatchSetup& setup() const { return setup_; }
  std::size_t player_count() const { return players_.size(); }

  struct Room;

  // A typed code as rooms are filed: letters in upper case.
  static std::string normal_code(std::string_view typed);
  // A code of the alphabet's letters, not checked against any room; nothing without randomness.
  static std::optional<std::string> random_code();

 private:
  struct Player {
    std::string account_id;
    std::string name;
    std::string room;  // code, empty when in none
    tarvex::net::Version version = tarvex::net::Version::V4;
  };

  void error(ConnId conn, std::string_view message);
  // Without a code, a fresh one.
  void create_room(ConnId conn, std::uint64_t team_size, std::optional<std::string> code);
  void join_room(ConnId conn, std::string_view typed);
  void leave_room(ConnId conn, bool tell);
  void start_match(ConnId conn);
  void broadcast_room(Room& room);
  void end_match(Room& room);
  std::string fresh_code() const;
  void update_gauges();
  // Bot seats (lobby_bots.cpp); each does nothing with bots off.
  bool bots_on() const { return setup_.bots.bots == Bots::On; }
  void fill_seats(Room& room);
  // The team a joining human plays on, taking over one of its bots' seats.
  Team seat_human(Room& room);
  // A fresh bot on `team` in the running match, in the seat a human just left.
  void replace_in_match(Room& room, Team team);
  // The bots' entrants after the humans', and their brains.
  void enlist_bots(Room& room, std::vector<versus::Entrant>& entrants);

  MatchSetup setup_;
  Sink& sink_;
  base::Metrics& metrics_;
  std::map<ConnId, Player> players_;
  std::map<std::string, ConnId> by_account_;
  void drop_player(ConnId conn, std::string_view reason);
  std::map<std::string, std::unique_ptr<Room>, std::less<>> rooms_;
  std::uint64_t steps_ = 0;
  std::optional<Clock::time_point> last_snapshots_;  // while matches run
  std::shared_ptr<const nav::Nav> nav_;  // with bots on: the map's, shared by every room
};

// Registers the game server's metric families.
void declare_game_metrics(base::Metrics& metrics);

}  // namespace tarvex::server::rooms
