// The weapon table and the fifteen-slot chain every player climbs, one slot per kill.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rng.hpp"

namespace tarvex {

enum class Category { Smg, AssaultRifle, Dmr, Sniper, Shotgun, Pistol, Melee };
enum class FireMode { Auto, Semi, Melee };

std::string_view name_of(Category category);
std::string_view name_of(FireMode mode);

struct WeaponDef {
  std::string name;
  Category category = Category::Smg;
  FireMode mode = FireMode::Auto;
  float damage = 0.0f;
  float interval = 0.0f;
  std::uint32_t magazine = 0;
  float reload = 0.0f;
  std::uint32_t pellets = 1;
  float spread_deg = 0.0f;
  float range = 0.0f;
};

struct Arsenal {
  std::vector<Category> chain;
  std::vector<WeaponDef> weapons;

  std::optional<std::string> validate() const;
  // The weapons of one category, in list order, pointing into this arsenal.
  std::vector<const WeaponDef*> pool(Category category) const;
  // One weapon per slot, rolled so no weapon repeats within a run of one category until the
  // category's pool is used up. Draws exactly one number per slot.
  std::vector<WeaponDef> build_chain(Rng& rng) const;
};

namespace weapons {

// Reads and validates a weapons text; errors are the reader's or validation's text, unprefixed.
std::expected<Arsenal, std::string> parse(std::string_view text);

}  // namespace weapons

struct MovementParams {
  float walk_speed = 0.0f;
  float sprint_speed = 0.0f;
  friend bool operator==(const MovementParams&, const MovementParams&) = default;
};

namespace movement {

// Reads a movement text; the error is the reader's text, unprefixed.
std::expected<MovementParams, std::string> parse(std::string_view text);

}  // namespace movement
}  // namespace tarvex
