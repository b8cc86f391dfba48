// The protocol's shape, described once: a table per record, message and event naming each
// JSON key and the member it carries. The writer and the strict reader both walk these tables,
// so a new field is one line here. How a value is written follows from its member's type: an
// unsigned integer, a real (float or double), a bool, a string, a 2D vector, an enum named by
// `rec::Enum`, a std::optional (null when absent), a std::vector (array), or a described
// record or variant.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/content/map_records.hpp"
#include "core/content/weapons_records.hpp"
#include "core/net/protocol.hpp"

namespace tarvex::net {

// A key of a JSON object and the member holding its value.
template <class Owner, class Member>
struct Field {
  std::string_view key;
  Member Owner::*member;
};
template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member) {
  return {key, member};
}

// The member's own keys stand directly in the enclosing object, beside "type".
template <class Owner, class Member>
struct Spliced {
  Member Owner::*member;
};
template <class Owner, class Member>
constexpr Spliced<Owner, Member> spliced(Member Owner::*member) {
  return {member};
}

// The member is an outer-tagged variant alternative's whole value: {"Won":"Red"}.
template <class Owner, class Member>
struct Wrapped {
  Member Owner::*member;
};
template <class Owner, class Member>
constexpr Wrapped<Owner, Member> wrapped(Member Owner::*member) {
  return {member};
}

// Specialise with `static constexpr auto fields` (a tuple of fields, or one spliced or wrapped
// member; an empty tuple for a message or alternative without fields), or with `row` (a tuple
// of 2D-vector members written as one flat array of numbers) and `expected`.
template <class T>
struct Record;

// Specialise for a std::variant with `names`, in alternative order. A message variant sets
// `tag_key`: its tag is that key's string beside the alternative's fields. Any other variant
// is outer-tagged: an alternative without fields is its bare name as a string, any other is an
// object with its name as the only key; it sets `expected` (what its reader wants) and
// `unknown` (the error for a name it does not know; empty to report `expected` instead).
template <class T>
struct Variant;

template <class T>
concept FieldRecord = requires {
  Record<T>::fields;
};
template <class T>
concept RowRecord = requires {
  Record<T>::row;
};
template <class T>
concept TaggedVariant = requires {
  Variant<T>::tag_key;
};
template <class T>
concept OuterVariant = !TaggedVariant<T> && requires {
  Variant<T>::expected;
};
template <class T>
concept NamedEnum = std::is_enum_v<T> && requires {
  rec::Enum<T>::names;
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
inline constexpr bool kIsWrapped = false;
template <class O, class M>
inline constexpr bool kIsWrapped<Wrapped<O, M>> = true;

template <class T>
inline constexpr bool kIsSpliced = false;
template <class O, class M>
inline constexpr bool kIsSpliced<Spliced<O, M>> = true;

template <class T>
using Entries = std::remove_cvref_t<decltype(Record<T>::fields)>;
template <class T>
inline constexpr std::size_t kEntryCount = std::tuple_size_v<Entries<T>>;

template <class T>
inline constexpr bool kIsField = false;
template <class O, class M>
inline constexpr bool kIsField<Field<O, M>> = true;

template <class T, std::size_t... I>
constexpr bool all_keyed(std::index_sequence<I...>) {
  return (kIsField<std::tuple_element_t<I, Entries<T>>> && ...);
}
// A table of keyed fields only; a spliced or wrapped member must stand alone in its table.
template <class T>
inline constexpr bool kAllKeyed = all_keyed<T>(std::make_index_sequence<kEntryCount<T>>{});

// A table of one wrapped member: the alternative's value stands alone.
template <class T>
inline constexpr bool kWrapsValue = [] {
  if constexpr (kEntryCount<T> == 1) {
    return kIsWrapped<std::tuple_element_t<0, Entries<T>>>;
  } else {
    return false;
  }
}();
// A table of one spliced member: the message is that record with a tag beside its keys.
template <class T>
inline constexpr bool kSplicesRecord = [] {
  if constexpr (kEntryCount<T> == 1) {
    return kIsSpliced<std::tuple_element_t<0, Entries<T>>>;
  } else {
    return false;
  }
}();

template <class V, std::size_t... I>
constexpr std::array<bool, sizeof...(I)> alternatives_with_fields(std::index_sequence<I...>) {
  return {(kEntryCount<std::variant_alternative_t<I, V>> != 0)...};
}
// Per alternative of a variant: whether it carries fields (or a value) or is a bare name.
template <class V>
inline constexpr auto kAlternativeHasFields =
    alternatives_with_fields<V>(std::make_index_sequence<std::variant_size_v<V>>{});

// The keys of a plain field table, in table order.
template <class T>
inline constexpr auto kKeys = std::apply(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
    Record<T>::fields);

// What the reader wants where an enum's name should stand, for its error text.
template <NamedEnum E>
inline constexpr std::string_view kEnumExpected = "";
template <>
inline constexpr std::string_view kEnumExpected<Team> = "a team";
template <>
inline constexpr std::string_view kEnumExpected<Category> = "a weapon category";
template <>
inline constexpr std::string_view kEnumExpected<FireMode> = "a fire mode";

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
      field("playing", &RoomState::playing),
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
      field("player", &E::player),
      field("muzzle", &E::muzzle),
      field("direction", &E::direction),
      field("category", &E::category),
  };
};
template <>
struct Record<match_event::Swing> {
  using E = match_event::Swing;
  static constexpr auto fields = std::tuple{
      field("player", &E::player),
      field("origin", &E::origin),
      field("direction", &E::direction),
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
  static constexpr auto fields = std::tuple{spliced(&client_message::Input::input)};
};
template <>
struct Record<client_message::Ping> {
  static constexpr auto fields = std::tuple{field("sent", &client_message::Ping::sent)};
};
template <>
struct Variant<ClientMessage> {
  static constexpr std::string_view tag_key = "type";
  static constexpr std::array<std::string_view, 7> names = {
      "hello", "create_room", "join_room", "leave_room", "start_match", "input", "ping"};
};

template <>
struct Record<server_message::Welcome> {
  static constexpr auto fields = std::tuple{field("username", &server_message::Welcome::username)};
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
