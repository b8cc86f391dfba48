// Writing protocol messages: compact JSON straight into one buffer, keys in protocol order.
#include <iterator>
#include <string>
#include <type_traits>
#include <variant>

#include "core/net.hpp"
#include "core/net_json.hpp"

namespace tarvex::net {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void write_team(json::Writer& w, Team team) {
  w.raw(team == Team::Red ? "\"Red\"" : "\"Blue\"");
}

void write_name(json::Writer& w, std::string_view name) {
  w.raw("\"");
  w.raw(name);
  w.raw("\"");
}

void write_result(json::Writer& w, const MatchResult& result) {
  if (const auto* won = std::get_if<match_result::Won>(&result)) {
    w.raw("{\"Won\":");
    write_team(w, won->team);
    w.raw("}");
  } else {
    w.raw("\"Draw\"");
  }
}

void write_event(json::Writer& w, const MatchEvent& event) {
  std::visit(Overloaded{
                 [&](const match_event::Shot& e) {
                   w.raw("{\"Shot\":{\"player\":");
                   w.whole(e.player);
                   w.raw(",\"muzzle\":");
                   w.vec(e.muzzle);
                   w.raw(",\"direction\":");
                   w.vec(e.direction);
                   w.raw(",\"category\":");
                   write_name(w, name_of(e.category));
                   w.raw("}}");
                 },
                 [&](const match_event::Swing& e) {
                   w.raw("{\"Swing\":{\"player\":");
                   w.whole(e.player);
                   w.raw(",\"origin\":");
                   w.vec(e.origin);
                   w.raw(",\"direction\":");
                   w.vec(e.direction);
                   w.raw("}}");
                 },
                 [&](const match_event::Impact& e) {
                   w.raw("{\"Impact\":{\"at\":");
                   w.vec(e.at);
                   w.raw("}}");
                 },
                 [&](const match_event::Hit& e) {
                   w.raw("{\"Hit\":{\"victim\":");
                   w.whole(e.victim);
                   w.raw(",\"by\":");
                   w.whole(e.by);
                   w.raw(",\"at\":");
                   w.vec(e.at);
                   w.raw(",\"damage\":");
                   w.real(e.damage);
                   w.raw(",\"direction\":");
                   w.vec(e.direction);
                   w.raw("}}");
                 },
                 [&](const match_event::Kill& e) {
                   w.raw("{\"Kill\":{\"killer\":");
                   w.whole(e.killer);
                   w.raw(",\"victim\":");
                   w.whole(e.victim);
                   w.raw(",\"at\":");
                   w.vec(e.at);
                   w.raw("}}");
                 },
                 [&](const match_event::NewWeapon& e) {
                   w.raw("{\"NewWeapon\":{\"player\":");
                   w.whole(e.player);
                   w.raw(",\"slot\":");
                   w.whole(e.slot);
                   w.raw(",\"name\":");
                   w.string(e.name);
                   w.raw("}}");
                 },
                 [&](const match_event::Respawn& e) {
                   w.raw("{\"Respawn\":{\"player\":");
                   w.whole(e.player);
                   w.raw("}}");
                 },
                 [&](const match_event::Over& e) {
                   w.raw("{\"Over\":");
                   write_result(w, e.result);
                   w.raw("}");
                 },
             },
             event);
}

void write_player(json::Writer& w, const PlayerState& p) {
  w.raw("{\"id\":");
  w.whole(p.id);
  w.raw(",\"name\":");
  w.string(p.name);
  w.raw(",\"team\":");
  write_team(w, p.team);
  w.raw(",\"position\":");
  w.vec(p.position);
  w.raw(",\"aim\":");
  w.vec(p.aim);
  w.raw(",\"health\":");
  w.real(p.health);
  w.raw(",\"alive\":");
  w.boolean(p.alive);
  w.raw(",\"respawn_in\":");
  w.real(p.respawn_in);
  w.raw(",\"slot\":");
  w.whole(p.slot);
  w.raw(",\"weapon\":");
  w.string(p.weapon);
  w.raw(",\"category\":");
  write_name(w, name_of(p.category));
  w.raw(",\"mode\":");
  write_name(w, name_of(p.mode));
  w.raw(",\"ammo\":");
  w.whole(p.ammo);
  w.raw(",\"magazine\":");
  w.whole(p.magazine);
  w.raw(",\"reload_progress\":");
  if (p.reload_progress) {
    w.real(*p.reload_progress);
  } else {
    w.raw("null");
  }
  w.raw(",\"swapping\":");
  w.boolean(p.swapping);
  w.raw(",\"kills\":");
  w.whole(p.kills);
  w.raw(",\"deaths\":");
  w.whole(p.deaths);
  w.raw(",\"assists\":");
  w.whole(p.assists);
  w.raw(",\"best_streak\":");
  w.whole(p.best_streak);
  w.raw(",\"next_weapon\":");
  if (p.next_weapon) {
    w.string(*p.next_weapon);
  } else {
    w.raw("null");
  }
  w.raw("}");
}

template <class T, class F>
void write_list(json::Writer& w, const std::vector<T>& items, F write_one) {
  w.raw("[");
  bool first = true;
  for (const T& item : items) {
    if (!first) w.raw(",");
    first = false;
    write_one(w, item);
  }
  w.raw("]");
}

void write_snapshot(json::Writer& w, const Snapshot& s) {
  w.raw(",\"time_left\":");
  w.real(s.time_left);
  w.raw(",\"red_kills\":");
  w.whole(s.red_kills);
  w.raw(",\"blue_kills\":");
  w.whole(s.blue_kills);
  w.raw(",\"players\":");
  write_list(w, s.players, write_player);
  w.raw(",\"bullets\":");
  write_list(w, s.bullets, [](json::Writer& out, const BulletState& b) {
    out.raw("[");
    out.real(b.position.x);
    out.raw(",");
    out.real(b.position.z);
    out.raw(",");
    out.real(b.direction.x);
    out.raw(",");
    out.real(b.direction.z);
    out.raw("]");
  });
  w.raw(",\"events\":");
  write_list(w, s.events, write_event);
  w.raw(",\"result\":");
  if (s.result) {
    write_result(w, *s.result);
  } else {
    w.raw("null");
  }
}

void write_room(json::Writer& w, const RoomState& r) {
  w.raw(",\"code\":");
  w.string(r.code);
  w.raw(",\"team_size\":");
  w.whole(r.team_size);
  w.raw(",\"players\":");
  write_list(w, r.players, [](json::Writer& out, const RoomPlayer& p) {
    out.raw("{\"name\":");
    out.string(p.name);
    out.raw(",\"team\":");
    write_team(out, p.team);
    out.raw(",\"host\":");
    out.boolean(p.host);
    out.raw("}");
  });
  w.raw(",\"you_are_host\":");
  w.boolean(r.you_are_host);
  w.raw(",\"playing\":");
  w.boolean(r.playing);
}

void write_body(json::Writer& w, const ClientMessage& message) {
  std::visit(Overloaded{
                 [&](const client_message::Hello& m) {
                   w.raw(",\"version\":");
                   w.whole(m.version);
                   w.raw(",\"session\":");
                   w.string(m.session);
                 },
                 [&](const client_message::CreateRoom& m) {
                   w.raw(",\"team_size\":");
                   w.whole(m.team_size);
                 },
                 [&](const client_message::JoinRoom& m) {
                   w.raw(",\"code\":");
                   w.string(m.code);
                 },
                 [&](const client_message::LeaveRoom&) {},
                 [&](const client_message::StartMatch&) {},
                 [&](const client_message::Input& m) {
                   w.raw(",\"move_axis\":");
                   w.vec(m.input.move_axis);
                   w.raw(",\"sprint\":");
                   w.boolean(m.input.sprint);
                   w.raw(",\"aim_at\":");
                   w.vec(m.input.aim_at);
                   w.raw(",\"fire_held\":");
                   w.boolean(m.input.fire_held);
                   w.raw(",\"fire_pressed\":");
                   w.boolean(m.input.fire_pressed);
                   w.raw(",\"reload\":");
                   w.boolean(m.input.reload);
                 },
                 [&](const client_message::Ping& m) {
                   w.raw(",\"sent\":");
                   w.real(m.sent);
                 },
             },
             message);
}

void write_body(json::Writer& w, const ServerMessage& message) {
  std::visit(Overloaded{
                 [&](const server_message::Welcome& m) {
                   w.raw(",\"username\":");
                   w.string(m.username);
                 },
                 [&](const server_message::Error& m) {
                   w.raw(",\"message\":");
                   w.string(m.message);
                 },
                 [&](const server_message::Room& m) { write_room(w, m.room); },
                 [&](const server_message::LeftRoom&) {},
                 [&](const server_message::MatchStarted& m) {
                   w.raw(",\"you\":");
                   w.whole(m.you);
                   w.raw(",\"map\":");
                   w.string(m.map);
                 },
                 [&](const server_message::Snapshot& m) { write_snapshot(w, m.snapshot); },
                 [&](const server_message::Pong& m) {
                   w.raw(",\"sent\":");
                   w.real(m.sent);
                 },
             },
             message);
}

template <class Message>
std::expected<std::string, std::string> encode_message(const Message& message,
                                                       std::size_t capacity) {
  std::string out;
  out.reserve(capacity);
  json::Writer w(out);
  w.raw("{\"type\":\"");
  w.raw(tag_of(message));
  w.raw("\"");
  write_body(w, message);
  w.raw("}");
  if (w.failed()) return std::unexpected(w.error());
  return out;
}

}  // namespace

std::string_view tag_of(const ClientMessage& message) {
  static constexpr std::string_view kTags[] = {
      "hello", "create_room", "join_room", "leave_room", "start_match", "input", "ping"};
  return message.index() < std::size(kTags) ? kTags[message.index()] : std::string_view{};
}

std::string_view tag_of(const ServerMessage& message) {
  static constexpr std::string_view kTags[] = {"welcome",       "error",    "room", "left_room",
                                               "match_started", "snapshot", "pong"};
  return message.index() < std::size(kTags) ? kTags[message.index()] : std::string_view{};
}

std::expected<std::string, std::string> encode(const ClientMessage& message) {
  // Every client message fits the first allocation.
  return encode_message(message, 128);
}

std::expected<std::string, std::string> encode(const ServerMessage& message) {
  std::size_t capacity = 128;
  if (const auto* s = std::get_if<server_message::Snapshot>(&message)) {
    capacity += s->snapshot.players.size() * 420 + s->snapshot.bullets.size() * 40 +
                s->snapshot.events.size() * 90;
  }
  return encode_message(message, capacity);
}

}  // namespace tarvex::net
