// The practice world: one locally controlled player climbing the weapon chain by knocking
// down the map's practice targets. The per-frame driver (trigger, reload, target recovery)
// lives with the practice session; this is the rules it calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/content/map.hpp"
#include "core/content/weapons.hpp"
#include "core/rng.hpp"
#include "core/rules/bodies.hpp"
#include "core/rules/collision.hpp"
#include "core/rules/firing.hpp"
#include "core/rules/input_state.hpp"
#include "core/vec2.hpp"

namespace tarvex::world {

inline constexpr float kRespawnDelay = 3.0f;
inline constexpr float kSwapTime = firing::kDrawTime;
inline constexpr float kTargetHealth = 100.0f;

struct Target {
  Vec2 position;
  float health = kTargetHealth;
  float full_health = kTargetHealth;
  float since_hit = 0.0f;
  float respawn_in = 0.0f;

  bool standing() const { return health > 0.0f; }
};

namespace event {
struct Shot {
  Category category = Category::Smg;
  Vec2 muzzle;
  Vec2 direction;
};
struct Swing {
  Vec2 origin;
  Vec2 direction;
};
struct Impact {
  Vec2 at;
};
struct Hit {
  float damage = 0.0f;
  Vec2 at;
  std::size_t target = 0;
  Vec2 direction;
};
struct Kill {
  Vec2 at;
};
struct NewWeapon {
  std::size_t slot = 0;
  std::string name;
};
struct Won {};
}  // namespace event

using Event = std::variant<event::Shot, event::Swing, event::Impact, event::Hit, event::Kill,
                           event::NewWeapon, event::Won>;

// The player's weapon state (`gun`, `ammo`, `reload_left`, `cooldown`, `swap_left`) is the
// shooter the firing rules work on.
struct World : firing::Shooter {
  MapDef map;
  std::vector<WeaponDef> chain;
  std::size_t slot = 0;
  std::vector<Bullet> bullets;  // oldest first
  std::vector<Target> targets;  // one per map target, same order
  std::vector<Event> events;
  Arsenal arsenal;
  std::vector<Piece> pieces;  // the shell's four walls, then the map's pieces
  MovementParams movement;
  Vec2 position;
  Vec2 facing{0.0f, 1.0f};
  bool won = false;

  // A practice match in its initial state; rolls a fresh chain from the arsenal.
  static World create(MapDef map, Arsenal arsenal, MovementParams movement, Rng& rng);

  // Walks, pushes out of targets and pieces in steps of at most 1/120 s, then turns to the aim.
  void move_player(const InputState& input, float dt);
  // Advances every bullet once: into a target, into a piece, or on through the air.
  void fly_bullets(float dt);
  // Hits every standing target within reach and 50 degrees of the facing that nothing hides.
  void swing(const WeaponDef& weapon);
  // One hit on a target; a kill moves the player up the chain.
  void damage(std::size_t target, float amount, Vec2 at);

  // `pieces` with their rotations worked out, rebuilt whenever it no longer matches them, so
  // the per-frame tests skip the trigonometry.
  std::span<const collision::Box> boxes();

 private:
  std::vector<collision::Box> boxes_;
  collision::BoxGrid bullet_grid_;  // the boxes that stop bullets, for the flight test
};

}  // namespace tarvex::world
