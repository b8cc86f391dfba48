// The protocol's shape, described once: a table per record, message and event naming each
// JSON key and the member it carries. The writer and the strict reader both walk these tables,
// so a new field is one line here. How a value is written follows from its member's type: an
// unsigned integer, a real (float or double), a bool, a string, a 2D vector, an enum named by
// `rec::Enum`, a std::optional (null when absent), a std::vector (array), or a described
// record or variant. A key that a later protocol version added names that version, and only
// that version's messages and later ones have it.
#pragma once

#include <array>
#include <string_view>
#include <tuple>

#include "core/net/protocol.hpp"
#include "core/net/schema_parts.hpp"

namespace tarvex::net {

// --- Records -------------------------------------------------------------------------------

template <>
struct Record<RoomPlayer> {
  static constexpr auto fields = std::tuple{
      field("name", &RoomPlayer::name),
      field("team", &RoomPlayer::team),
      field("host", &RoomPlayer::host),
  };
};

template <>
struct Record<RoomState> {
  static constexpr auto fields = std::tuple{
      field("code", &RoomState::code),       field("team_size", &RoomState::team_size),
      field("players", &RoomState::players), field("you_are_host", &RoomState::you_are_host),
      field("playing", &RoomState::playing), field("public", &RoomState::open_to_all, Version::V5),
  };
};

template <>
struct Record<PlayerState> {
  static constexpr auto fields = std::tuple{
      field("id", &PlayerState::id),
      field("name", &PlayerState::name),
      field("team", &PlayerState::team),
      field("position", &PlayerState::position),
      field("aim", &PlayerState::aim),
      field("health", &PlayerState::health),
      field("alive", &PlayerState::alive),
      field("respawn_in", &PlayerState::respawn_in),
      field("slot", &PlayerState::slot),
      field("weapon", &PlayerState::weapon),
      field("category", &PlayerState::category),
      field("mode", &PlayerState::mode),
      field("ammo", &PlayerState::ammo),
      field("magazine", &PlayerState::magazine),
      field("reload_progress", &PlayerState::reload_progress),
      field("swapping", &PlayerState::swapping),
      field("kills", &PlayerState::kills),
      field("deaths", &PlayerState::deaths),
      field("assists", &PlayerState::assists),
      field("best_streak", &PlayerState::best_streak),
      field("next_weapon", &PlayerState::next_weapon),
      field("input_seq", &PlayerState::input_seq, Version::V5),
  };
};

template <>
struct Record<BulletState> {
  static constexpr auto row = std::tuple{&BulletState::position, &BulletState::direction};
  static constexpr std::string_view expected = "an array of four numbers";
};

template <>
struct Record<Snapshot> {
  static constexpr auto fields = std::tuple{
      field("time_left", &Snapshot::time_left),   field("red_kills", &Snapshot::red_kills),
      field("blue_kills", &Snapshot::blue_kills), field("players", &Snapshot::players),
      field("bullets", &Snapshot::bullets),       field("events", &Snapshot::events),
      field("result", &Snapshot::result),
  };
};

template <>
struct Record<InputState> {
  static constexpr auto fields = std::tuple{
      field("move_axis", &InputState::move_axis),
      field("sprint", &InputState::sprint),
      field("aim_at", &InputState::aim_at),
      field("fire_held", &InputState::fire_held),
      field("fire_pressed", &InputState::fire_pressed),
      field("reload", &InputState::reload),
  };
};

template <>
struct Record<MovementParams> {
  static constexpr auto fields = std::tuple{
      field("walk_speed", &MovementParams::walk_speed),
      field("sprint_speed", &MovementParams::sprint_speed),
  };
};

// --- Match results and events --------------------------------------------------------------

template <>
struct Record<match_result::Won> {
  static constexpr auto fields = std::tuple{wrapped(&match_result::Won::team)};
};
template <>
struct Record<match_result::Draw> {
  static constexpr auto fields = std::tuple{};
};
template <>
struct Variant<MatchResult> {
  static constexpr std::array<std::string_view, 2> names = {"Won", "Draw"};
  static constexpr std::string_view expected = "\"Draw\" or {\"Won\": team}";
  static constexpr std::string_view unknown = "";
};

template <>
struct Record<match_event::Shot> {
  using E = match_event::Shot;
  static constexpr auto fields = std::tuple{
      field("player", &E::player),        field("muzzle", &E::muzzle),
      field("direction", &E::direction),  field("category", &E::category),
      field("seq", &E::seq, Version::V5),
  };
};
template <>
struct Record<match_event::Swing> {
  using E = match_event::Swing;
  static constexpr auto fields = std::tuple{
      field("player", &E::player),
      field("origin", &E::origin),
      field("direction", &E::direction),
      field("seq", &E::seq, Version::V5),
  };
};
template <>
struct Record<match_event::Impact> {
  static constexpr auto fields = std::tuple{field("at", &match_event::Impact::at)};
};
template <>
struct Record<match_event::Hit> {
  using E = match_event::Hit;
  static constexpr auto fields = std::tuple{
      field("victim", &E::victim),
      field("by", &E::by),
      field("at", &E::at),
      field("damage", &E::damage),
      field("direction", &E::direction),
  };
};
template <>
struct Record<match_event::Kill> {
  using E = match_event::Kill;
  static constexpr auto fields = std::tuple{
      field("killer", &E::killer),
      field("victim", &E::victim),
      field("at", &E::at),
  };
};
template <>
struct Record<match_event::NewWeapon> {
  using E = match_event::NewWeapon;
  static constexpr auto fields = std::tuple{
      field("player", &E::player),
      field("slot", &E::slot),
      field("name", &E::name),
  };
};
template <>
struct Record<match_event::Respawn> {
  static constexpr auto fields = std::tuple{field("player", &match_event::Respawn::player)};
};
template <>
struct Record<match_event::Over> {
  static constexpr auto fields = std::tuple{wrapped(&match_event::Over::result)};
};
template <>
struct Variant<MatchEvent> {
  static constexpr std::array<std::string_view, 8> names = {"Shot", "Swing",     "Impact",  "Hit",
                                                            "Kill", "NewWeapon", "Respawn", "Over"};
  static constexpr std::string_view expected = "an object with one key naming the event";
  static constexpr std::string_view unknown = "unknown event";
};

// --- Messages ------------------------------------------------------------------------------

template <>
struct Record<client_message::Hello> {
  using M = client_message::Hello;
  static constexpr auto fields = std::tuple{
      field("version", &M::version),
      field("session", &M::session),
      field("rejoin", &M::rejoin, Version::V5),
  };
};
template <>
struct Record<client_message::CreateRoom> {
  static constexpr auto fields =
      std::tuple{field("team_size", &client_message::CreateRoom::team_size)};
};
template <>
struct Record<client_message::JoinRoom> {
  static constexpr auto fields = std::tuple{field("code", &client_message::JoinRoom::code)};
};
template <>
struct Record<client_message::LeaveRoom> {
  static constexpr auto fields = std::tuple{};
};
template <>
struct Record<client_message::StartMatch> {
  static constexpr auto fields = std::tuple{};
};
template <>
struct Record<client_message::Input> {
  using M = client_message::Input;
  static constexpr auto fields = std::tuple{
      spliced(&M::input),
      field("seq", &M::seq, Version::V5),
  };
};
template <>
struct Record<client_message::Ping> {
  static constexpr auto fields = std::tuple{field("sent", &client_message::Ping::sent)};
};
template <>
struct Record<client_message::QuickPlay> {
  static constexpr auto fields = std::tuple{};
};
template <>
struct Variant<ClientMessage> {
  static constexpr std::string_view tag_key = "type";
  static constexpr std::array<std::string_view, 8> names = {
      "hello",       "create_room", "join_room", "leave_room",
      "start_match", "input",       "ping",      "quick_play"};
  // The first version each message is part of: older readers take it for an unknown one.
  static constexpr std::array<Version, 8> since = {Version::V4, Version::V4, Version::V4,
                                                   Version::V4, Version::V4, Version::V4,
                                                   Version::V4, Version::V5};
};

template <>
struct Record<server_message::Welcome> {
  using M = server_message::Welcome;
  static constexpr auto fields = std::tuple{
      field("username", &M::username),
      field("version", &M::version, Version::V5),
      field("quick_play", &M::quick_play, Version::V5),
      field("rejoin_seconds", &M::rejoin_seconds, Version::V5),
  };
};
template <>
struct Record<server_message::Error> {
  static constexpr auto fields = std::tuple{field("message", &server_message::Error::message)};
};
template <>
struct Record<server_message::Room> {
  static constexpr auto fields = std::tuple{spliced(&server_message::Room::room)};
};
template <>
struct Record<server_message::LeftRoom> {
  static constexpr auto fields = std::tuple{};
};
template <>
struct Record<server_message::MatchStarted> {
  using M = server_message::MatchStarted;
  static constexpr auto fields = std::tuple{
      field("you", &M::you),
      field("map", &M::map),
      field("movement", &M::movement, Version::V5),
  };
};
template <>
struct Record<server_message::Snapshot> {
  static constexpr auto fields = std::tuple{spliced(&server_message::Snapshot::snapshot)};
};
template <>
struct Record<server_message::Pong> {
  static constexpr auto fields = std::tuple{field("sent", &server_message::Pong::sent)};
};
template <>
struct Variant<ServerMessage> {
  static constexpr std::string_view tag_key = "type";
  static constexpr std::array<std::string_view, 7> names = {
      "welcome", "error", "room", "left_room", "match_started", "snapshot", "pong"};
};

}  // namespace tarvex::net
