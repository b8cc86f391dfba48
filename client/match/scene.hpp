// Everything the renderer and the HUD draw for one frame of a match, built anew each frame
// from the practice world or the server's snapshots. It owns its lists and texts and only
// borrows the piece list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/content/map.hpp"
#include "core/content/weapons.hpp"
#include "core/vec2.hpp"

namespace tarvex {

namespace world {
struct World;
}

// How a drawn body or a kill-feed name relates to the local player.
enum class Relation : std::uint8_t { Me = 0, Ally = 1, Enemy = 2 };

// The id of the local player's own body in practice.
inline constexpr std::uint32_t kPracticeMeId = 4294967295u;

struct GunLook {
  Category category = Category::Smg;
  FireMode mode = FireMode::Auto;
  friend bool operator==(const GunLook&, const GunLook&) = default;
};

struct Body {
  std::optional<std::string> name;  // name tags are drawn only for bodies that have one
  Vec2 position;
  Vec2 aim{0.0f, 1.0f};
  std::uint32_t id = 0;
  float health = 1.0f;         // fraction of a full bar, 0..1
  std::optional<GunLook> gun;  // practice targets hold nothing
  bool swapping = false;
  Relation relation = Relation::Enemy;
};

struct FeedLine {
  std::string killer;
  std::string victim;
  Relation killer_relation = Relation::Enemy;
  Relation victim_relation = Relation::Enemy;
};

// Team standing; online matches only.
struct Score {
  std::size_t chain_length = 0;
  float time_left = 0.0f;
  std::uint32_t red_kills = 0;
  std::uint32_t blue_kills = 0;
  std::uint32_t red_best = 0;
  std::uint32_t blue_best = 0;
  Team team = Team::Red;
};

struct SceneBullet {
  Vec2 position;
  Vec2 direction;
};

struct NextWeapon {
  std::string name;
  Category category = Category::Smg;
};

struct Scene {
  // World
  std::span<const Piece> pieces;
  Vec2 half_size;
  Vec2 eye;  // where the camera looks from and line of sight starts, even while dead
  std::vector<Body> bodies;
  std::optional<Body> me;
  std::vector<SceneBullet> bullets;
  // The local player's weapon
  std::string weapon;
  std::optional<float> reload_progress;
  std::uint32_t ammo = 0;
  std::uint32_t magazine = 0;
  bool swapping = false;
  FireMode mode = FireMode::Auto;
  Category category = Category::Smg;
  // The chain; `slot` indexes it (0 when it is empty)
  std::size_t slot = 0;
  std::vector<Category> chain;
  std::optional<NextWeapon> next_weapon;
  // Match
  std::vector<FeedLine> feed;  // at most four, oldest first
  std::optional<std::string> message;
  std::optional<std::uint32_t> ping_ms;
  std::optional<Score> score;  // absent in practice, which switches the HUD's layout
};

namespace scene {

inline constexpr std::string_view kPlayAgain = "Press Enter to play again";

// The scene of a practice world; borrows the world's pieces.
Scene practice(const world::World& world);

}  // namespace scene
}  // namespace tarvex
