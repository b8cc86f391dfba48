// What happens in an online match, as the game server reports it inside its snapshots, and how
// a match ends. The server runs the rules; the client turns these into effects and the feed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/content/map.hpp"
#include "core/content/weapons.hpp"
#include "core/vec2.hpp"

namespace tarvex {

// Player ids are the `id`s of the snapshot's player list.
using PlayerId = std::uint32_t;

namespace match_result {
struct Won {
  Team team = Team::Red;
  friend bool operator==(const Won&, const Won&) = default;
};
struct Draw {
  friend bool operator==(const Draw&, const Draw&) = default;
};
}  // namespace match_result

using MatchResult = std::variant<match_result::Won, match_result::Draw>;

namespace match_event {
struct Shot {
  PlayerId player = 0;
  Vec2 muzzle;
  Vec2 direction;
  Category category = Category::Smg;
  std::optional<std::uint64_t> seq =
      std::nullopt;  // version 5 on: the shooter's input that fired it
  friend bool operator==(const Shot&, const Shot&) = default;
};
struct Swing {
  PlayerId player = 0;
  Vec2 origin;
  Vec2 direction;
  std::optional<std::uint64_t> seq =
      std::nullopt;  // version 5 on: the swinger's input that swung it
  friend bool operator==(const Swing&, const Swing&) = default;
};
struct Impact {
  Vec2 at;
  friend bool operator==(const Impact&, const Impact&) = default;
};
struct Hit {
  PlayerId victim = 0;
  PlayerId by = 0;
  Vec2 at;
  float damage = 0.0f;
  Vec2 direction;
  friend bool operator==(const Hit&, const Hit&) = default;
};
struct Kill {
  PlayerId killer = 0;
  PlayerId victim = 0;
  Vec2 at;
  friend bool operator==(const Kill&, const Kill&) = default;
};
struct NewWeapon {
  PlayerId player = 0;
  std::uint64_t slot = 0;  // counted from 0
  std::string name;
  friend bool operator==(const NewWeapon&, const NewWeapon&) = default;
};
struct Respawn {
  PlayerId player = 0;
  friend bool operator==(const Respawn&, const Respawn&) = default;
};
struct Over {
  MatchResult result;
  friend bool operator==(const Over&, const Over&) = default;
};
}  // namespace match_event

using MatchEvent = std::variant<match_event::Shot, match_event::Swing, match_event::Impact,
                                match_event::Hit, match_event::Kill, match_event::NewWeapon,
                                match_event::Respawn, match_event::Over>;

}  // namespace tarvex
