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
// A member of an undecided match from whom no input came for this long counts as dropped.
inline constexpr auto kSilentDrop = std::chrono::seconds(1);
// A rejoin that finds nothing to go back to.
inline constexpr std::string_view kNoSeatToRejoin =
    "no seat to rejoin: the match is over or the seat was given up";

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
  // A dropped member's seat in room `code` is held for the account's rejoin, and no longer.
  virtual void seat_held(const std::string& /*account_id*/, const std::string& /*code*/,
                         std::chrono::seconds /*hold*/) {}
  virtual void seat_freed(const std::string& /*account_id*/, const std::string& /*code*/) {}
  // A public room changed: its humans and the seats quick play may give.
  virtual void public_room(const std::string& /*code*/, std::size_t /*humans*/,
                           std::size_t /*free_seats*/) {}
};

enum class Bots { Off, On };
// Whether game connections offer WebSocket compression (permessage-deflate).
enum class Compression { On, Off };

// Whether a `hello` asks for the seat a dropped connection of the account holds.
enum class Arrival { Fresh, Rejoin };

// How a connection ended: dropped (closed or lost without `leave_room`), or made to leave (the
// server refused it for breaking the rules, or it went to a room on another node).
enum class Ending { Dropped, Left };

// Private rooms are joined by their code only; quick play seats anybody in public ones.
enum class Access { Private, Public };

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
  // How long a dropped member's seat waits for the account to rejoin.
  std::chrono::seconds rejoin_hold{60};
  // The rooms quick play makes: their team size, and (with bots) how long after their first
  // human they start when not full.
  std::uint64_t quick_play_size = 4;
  std::chrono::seconds quick_play_wait{10};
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
  // is refused with "signed in elsewhere" and leaves its room, and a seat held for the account
  // is given up. A rejoin instead takes over the seat, whether the older connection still
  // looks open or a drop left the seat held; with no seat it is told kNoSeatToRejoin.
  // `version`: the protocol version the connection speaks; what the lobby sends it is written
  // in that version.
  void welcome(ConnId conn, const std::string& account_id, const std::string& username,
               Greeting greeting = Greeting::Send,
               tarvex::net::Version version = tarvex::net::Version::V4,
               Arrival arrival = Arrival::Fresh);
  // The account signed in on another node: its connection `conn` here, if it is still the
  // account's, is refused with "signed in elsewhere" and leaves its room.
  void displace(const std::string& account_id, ConnId conn);
  // Any message after `hello` other than `ping` (answered by the connection itself).
  void receive(ConnId conn, const ClientMessage& message);
  // The connection is gone. In an undecided match that is a drop: the seat is held for the
  // account; anywhere else it leaves its room.
  void disconnected(ConnId conn, Ending ending = Ending::Dropped);
  // Quick play with a code already claimed for this lobby, should it make a room.
  void quick_play(ConnId conn, std::optional<std::string> claimed_code = std::nullopt);
  // The public room here that quick play would seat `conn` in, and its humans.
  struct PublicPick {
    std::string code;
    std::size_t humans = 0;
  };
  std::optional<PublicPick> best_public(ConnId conn) const;
  // Quick play into this public room, chosen on another node; "the room is full" when it no
  // longer has a seat.
  void quick_join(ConnId conn, const std::string& code);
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
  void create_room(ConnId conn, std::uint64_t team_size, std::optional<std::string> code,
                   Access access = Access::Private);
  void join_room(ConnId conn, std::string_view typed);
  void leave_room(ConnId conn, bool tell);
  void start_match(ConnId conn);
  // The room's match starts; the reason when it cannot.
  std::optional<std::string> begin_match(Room& room);
  void broadcast_room(Room& room);
  void end_match(Room& room);
  // Closes a room that has no humans left, seated or held.
  void close_if_empty(const std::string& code);
  // Seats held for dropped members (lobby_seats.cpp).
  void input_from(ConnId conn, const client_message::Input& input);
  // The member's connection is gone (or silent): its seat waits for a rejoin.
  void hold_seat(Room& room, ConnId conn);
  // A member silent for kSilentDrop goes neutral; holds past their time end. Returns the
  // members silent past the hold, who are to leave.
  std::vector<ConnId> check_seats(Room& room);
  // The held seat's player is the bot's from now on, or leaves the match without bots.
  void end_hold(Room& room, std::size_t index);
  void give_up_hold(const std::string& account_id);
  void forget_hold(const std::string& account_id);
  // Rejoins: into the seat of a still-open `older` connection, or into a held one.
  bool take_over(ConnId conn, ConnId older);
  bool take_back(ConnId conn);
  void send_match_started(const Room& room, ConnId conn);
  // Quick play (lobby_quick_play.cpp).
  void seat_in(Room& room, ConnId conn);
  const Room* pick_public(ConnId conn) const;
  static std::size_t free_seats(const Room& room);
  void start_waiting(Room& room);
  std::string fresh_code() const;
  void update_gauges();
  // Bot seats (lobby_bots.cpp); each does nothing with bots off.
  bool bots_on() const { return setup_.bots.bots == Bots::On; }
  void fill_seats(Room& room);
  // The team a joining human plays on, taking over one of its bots' seats.
  Team seat_human(Room& room);
  // A fresh bot on `team` in the running match, in the seat a human just left.
  void replace_in_match(Room& room, Team team);
  // A held seat whose time ran out: the bot standing in for its player stays.
  void keep_for_bot(Room& room, Team team, PlayerId id);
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
  std::shared_ptr<const nav::Nav> nav_;      // with bots on: the map's, shared by every room
  std::map<std::string, std::string> held_;  // account → the room holding its seat
  // Of the latest step; what happens between steps is taken to happen then.
  Clock::time_point now_ = Clock::now();
  std::uint64_t rooms_made_ = 0;
};

// Registers the game server's metric families.
void declare_game_metrics(base::Metrics& metrics);

}  // namespace tarvex::server::rooms
