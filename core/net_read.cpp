// Reading the protocol's records and events strictly from the parsed tree: every required key
// present, every value of its JSON type and range; unknown keys are skipped wherever they stand.
#include "core/net_reader.hpp"

namespace tarvex::net::detail {

bool Reader::read(std::uint32_t n, MatchResult& out) {
  const json::Node& node = t_.at(n);
  if (node.kind == Kind::String && t_.text(n) == "Draw") {
    out = match_result::Draw{};
    return true;
  }
  if (node.kind == Kind::Object && node.count == 1 && t_.key(n + 1) == "Won") {
    match_result::Won won;
    if (!read(n + 1, won.team)) return false;
    out = won;
    return true;
  }
  return fail_type(n, "\"Draw\" or {\"Won\": team}");
}

constexpr Names<4> kShotKeys = {"player", "muzzle", "direction", "category"};
constexpr Names<3> kSwingKeys = {"player", "origin", "direction"};
constexpr Names<1> kImpactKeys = {"at"};
constexpr Names<5> kHitKeys = {"victim", "by", "at", "damage", "direction"};
constexpr Names<3> kKillKeys = {"killer", "victim", "at"};
constexpr Names<3> kNewWeaponKeys = {"player", "slot", "name"};
constexpr Names<1> kRespawnKeys = {"player"};

bool Reader::read(std::uint32_t n, MatchEvent& out) {
  const json::Node& node = t_.at(n);
  if (node.kind != Kind::Object || node.count != 1) {
    return fail_type(n, "an object with one key naming the event");
  }
  const std::uint32_t body = n + 1;
  const std::string_view name = t_.key(body);
  if (name == "Shot") {
    match_event::Shot e;
    Fields f(*this, body, kShotKeys);
    if (!(f.ok() && f.required(e.player) && f.required(e.muzzle) && f.required(e.direction) &&
          f.required(e.category))) {
      return false;
    }
    out = e;
  } else if (name == "Swing") {
    match_event::Swing e;
    Fields f(*this, body, kSwingKeys);
    if (!(f.ok() && f.required(e.player) && f.required(e.origin) && f.required(e.direction))) {
      return false;
    }
    out = e;
  } else if (name == "Impact") {
    match_event::Impact e;
    Fields f(*this, body, kImpactKeys);
    if (!(f.ok() && f.required(e.at))) return false;
    out = e;
  } else if (name == "Hit") {
    match_event::Hit e;
    Fields f(*this, body, kHitKeys);
    if (!(f.ok() && f.required(e.victim) && f.required(e.by) && f.required(e.at) &&
          f.required(e.damage) && f.required(e.direction))) {
      return false;
    }
    out = e;
  } else if (name == "Kill") {
    match_event::Kill e;
    Fields f(*this, body, kKillKeys);
    if (!(f.ok() && f.required(e.killer) && f.required(e.victim) && f.required(e.at))) {
      return false;
    }
    out = e;
  } else if (name == "NewWeapon") {
    match_event::NewWeapon e;
    Fields f(*this, body, kNewWeaponKeys);
    if (!(f.ok() && f.required(e.player) && f.required(e.slot) && f.required(e.name))) {
      return false;
    }
    out = std::move(e);
  } else if (name == "Respawn") {
    match_event::Respawn e;
    Fields f(*this, body, kRespawnKeys);
    if (!(f.ok() && f.required(e.player))) return false;
    out = e;
  } else if (name == "Over") {
    match_event::Over e;
    if (!read(body, e.result)) return false;
    out = e;
  } else {
    return fail(n, fmt::format("unknown event {}", json::quote(name)));
  }
  return true;
}

constexpr Names<3> kRoomPlayerKeys = {"name", "team", "host"};
constexpr Names<5> kRoomKeys = {"code", "team_size", "players", "you_are_host", "playing"};

bool Reader::read(std::uint32_t n, RoomPlayer& out) {
  Fields f(*this, n, kRoomPlayerKeys);
  return f.ok() && f.required(out.name) && f.required(out.team) && f.required(out.host);
}

bool Reader::read(std::uint32_t n, RoomState& out) {
  Fields f(*this, n, kRoomKeys);
  return f.ok() && f.required(out.code) && f.required(out.team_size) && f.required(out.players) &&
         f.required(out.you_are_host) && f.required(out.playing);
}

constexpr Names<21> kPlayerKeys = {
    "id",         "name",  "team",       "position", "aim",
    "health",     "alive", "respawn_in", "slot",     "weapon",
    "category",   "mode",  "ammo",       "magazine", "reload_progress",
    "swapping",   "kills", "deaths",     "assists",  "best_streak",
    "next_weapon"};

bool Reader::read(std::uint32_t n, PlayerState& p) {
  Fields f(*this, n, kPlayerKeys);
  return f.ok() && f.required(p.id) && f.required(p.name) && f.required(p.team) &&
         f.required(p.position) && f.required(p.aim) && f.required(p.health) &&
         f.required(p.alive) && f.required(p.respawn_in) && f.required(p.slot) &&
         f.required(p.weapon) && f.required(p.category) && f.required(p.mode) &&
         f.required(p.ammo) && f.required(p.magazine) && f.optional(p.reload_progress) &&
         f.required(p.swapping) && f.required(p.kills) && f.required(p.deaths) &&
         f.required(p.assists) && f.required(p.best_streak) && f.optional(p.next_weapon);
}

bool Reader::read(std::uint32_t n, BulletState& out) {
  if (t_.at(n).kind != Kind::Array || t_.at(n).count != 4) {
    return fail_type(n, "an array of four numbers");
  }
  const std::uint32_t a = t_.first_child(n);
  const std::uint32_t b = t_.next_sibling(a);
  const std::uint32_t c = t_.next_sibling(b);
  return read(a, out.position.x) && read(b, out.position.z) && read(c, out.direction.x) &&
         read(t_.next_sibling(c), out.direction.z);
}

constexpr Names<7> kSnapshotKeys = {"time_left", "red_kills", "blue_kills", "players",
                                    "bullets",   "events",    "result"};

bool Reader::read(std::uint32_t n, Snapshot& s) {
  Fields f(*this, n, kSnapshotKeys);
  return f.ok() && f.required(s.time_left) && f.required(s.red_kills) && f.required(s.blue_kills) &&
         f.required(s.players) && f.required(s.bullets) && f.required(s.events) &&
         f.optional(s.result);
}

constexpr Names<6> kInputKeys = {"move_axis", "sprint",       "aim_at",
                                 "fire_held", "fire_pressed", "reload"};

bool Reader::read(std::uint32_t n, InputState& in) {
  Fields f(*this, n, kInputKeys);
  return f.ok() && f.required(in.move_axis) && f.required(in.sprint) && f.required(in.aim_at) &&
         f.required(in.fire_held) && f.required(in.fire_pressed) && f.required(in.reload);
}

}  // namespace tarvex::net::detail
