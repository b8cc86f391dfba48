// The messages the client and the game server exchange, one JSON object per WebSocket text
// frame, and their JSON form. Both directions are here so a server built on this library speaks
// exactly the client's format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/content/map.hpp"
#include "core/content/weapons.hpp"
#include "core/net/match_events.hpp"
#include "core/rules/input_state.hpp"
#include "core/vec2.hpp"

namespace tarvex {

struct RoomPlayer {
  std::string name;
  Team team = Team::Red;
  bool host = false;
  friend bool operator==(const RoomPlayer&, const RoomPlayer&) = default;
};

struct RoomState {
  std::string code;
  std::uint64_t team_size = 0;
  std::vector<RoomPlayer> players;
  bool you_are_host = false;
  bool playing = false;
  bool open_to_all = false;  // version 5 on: quick play may seat strangers here
  friend bool operator==(const RoomState&, const RoomState&) = default;
};

struct PlayerState {
  PlayerId id = 0;
  std::string name;
  Team team = Team::Red;
  Vec2 position;
  Vec2 aim;             // unit facing
  float health = 0.0f;  // fraction of full health
  bool alive = false;
  float respawn_in = 0.0f;  // seconds; meaningful while not alive
  std::uint64_t slot = 0;   // 0-based chain slot
  std::string weapon;
  Category category = Category::Smg;
  FireMode mode = FireMode::Auto;
  std::uint32_t ammo = 0;
  std::uint32_t magazine = 0;
  std::optional<float> reload_progress;  // present while reloading
  bool swapping = false;
  std::uint32_t kills = 0;
  std::uint32_t deaths = 0;
  std::uint32_t assists = 0;
  std::uint32_t best_streak = 0;
  std::optional<std::string> next_weapon;  // absent on the last slot
  // The seq of the player's last input the match applied; never on the wire before version 5.
  std::optional<std::uint64_t> input_seq{};
  friend bool operator==(const PlayerState&, const PlayerState&) = default;
};

// A bullet in flight, written as [x, z, dx, dz].
struct BulletState {
  Vec2 position;
  Vec2 direction;  // unit
  friend bool operator==(const BulletState&, const BulletState&) = default;
};

struct Snapshot {
  float time_left = 0.0f;  // seconds
  std::uint32_t red_kills = 0;
  std::uint32_t blue_kills = 0;
  std::vector<PlayerState> players;
  std::vector<BulletState> bullets;
  std::vector<MatchEvent> events;  // since the previous snapshot, in order
  std::optional<MatchResult> result;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

namespace client_message {
struct Hello {
  std::uint32_t version = 0;
  std::string session;  // empty without a session token
  // Version 5 on: true to take back the seat a dropped connection of the account holds.
  std::optional<bool> rejoin{};
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct CreateRoom {
  std::uint64_t team_size = 0;
  friend bool operator==(const CreateRoom&, const CreateRoom&) = default;
};
struct JoinRoom {
  std::string code;
  friend bool operator==(const JoinRoom&, const JoinRoom&) = default;
};
struct LeaveRoom {
  friend bool operator==(const LeaveRoom&, const LeaveRoom&) = default;
};
struct StartMatch {
  friend bool operator==(const StartMatch&, const StartMatch&) = default;
};
struct Input {
  InputState input;
  std::uint64_t seq = 0;  // version 5: one more than the connection's previous input
  friend bool operator==(const Input&, const Input&) = default;
};
struct Ping {
  double sent = 0.0;  // the client's clock, seconds since start
  friend bool operator==(const Ping&, const Ping&) = default;
};
// Version 5 on: a seat in whichever public room suits, answered as `join_room` is.
struct QuickPlay {
  friend bool operator==(const QuickPlay&, const QuickPlay&) = default;
};
}  // namespace client_message

using ClientMessage =
    std::variant<client_message::Hello, client_message::CreateRoom, client_message::JoinRoom,
                 client_message::LeaveRoom, client_message::StartMatch, client_message::Input,
                 client_message::Ping, client_message::QuickPlay>;

namespace server_message {
struct Welcome {
  std::string username;
  std::uint32_t version = 0;  // version 5 on: the version the server answers in
  bool quick_play = false;    // version 5 on: the server takes `quick_play`
  // Version 5 on: how long a dropped connection's seat is kept for a rejoin.
  std::uint32_t rejoin_seconds = 0;
  friend bool operator==(const Welcome&, const Welcome&) = default;
};
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
struct Room {
  RoomState room;
  friend bool operator==(const Room&, const Room&) = default;
};
struct LeftRoom {
  friend bool operator==(const LeftRoom&, const LeftRoom&) = default;
};
struct MatchStarted {
  PlayerId you = 0;
  std::string map;
  MovementParams movement{};  // version 5 on: the tuning the match plays with
  friend bool operator==(const MatchStarted&, const MatchStarted&) = default;
};
struct Snapshot {
  tarvex::Snapshot snapshot;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
struct Pong {
  double sent = 0.0;
  friend bool operator==(const Pong&, const Pong&) = default;
};
}  // namespace server_message

using ServerMessage =
    std::variant<server_message::Welcome, server_message::Error, server_message::Room,
                 server_message::LeftRoom, server_message::MatchStarted, server_message::Snapshot,
                 server_message::Pong>;

namespace net {

// The versions of the protocol this library reads and writes. A message written for version 4
// has none of the keys version 5 added, so it is byte for byte what a version-4 peer expects.
enum class Version : std::uint32_t { V4 = 4, V5 = 5 };
inline constexpr Version kOldestVersion = Version::V4;
inline constexpr Version kNewestVersion = Version::V5;

// The version today's client announces in `hello`.
inline constexpr std::uint32_t kProtocolVersion = 4;

// The version a `hello` names, when this library speaks it.
std::optional<Version> known_version(std::uint32_t number);

// Deeper JSON than this is refused before it is built, so no input can exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Compact JSON, keys in protocol order, with the keys `version` has. Fails only for a string
// that is not valid UTF-8 (the error is one line).
std::expected<std::string, std::string> encode(const ClientMessage& message,
                                               Version version = Version::V4);
std::expected<std::string, std::string> encode(const ServerMessage& message,
                                               Version version = Version::V4);

// Strict reading: "type" anywhere, unknown keys ignored, any duplicate key, missing required
// key, unknown tag, wrong JSON type or out-of-range number is an error (one line of text).
// A real given as null reads as NaN, the way a non-finite real is written. Keys of a later
// version than `version` are not read: they keep their defaults.
std::expected<ServerMessage, std::string> decode_server_message(std::string_view text,
                                                                Version version = Version::V4);
std::expected<ClientMessage, std::string> decode_client_message(std::string_view text,
                                                                Version version = Version::V4);

// For a snapshot already superseded by a newer one: everything is read as strictly as above
// except "players" and "bullets", which are stepped over unread and come back empty. Far
// cheaper for a large snapshot, so a reader that falls behind can still take every event.
// Any other message is read in full.
std::expected<ServerMessage, std::string> decode_without_states(std::string_view text,
                                                                Version version = Version::V4);

// The message's "type" tag.
std::string_view tag_of(const ClientMessage& message);
std::string_view tag_of(const ServerMessage& message);

}  // namespace net
}  // namespace tarvex
