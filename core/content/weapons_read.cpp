// Reading the weapon table and the movement tuning from the record notation, and the names
// their types have there.
#include "core/content/weapons.hpp"
#include "core/content/weapons_records.hpp"
#include "core/notation/rec.hpp"

namespace tarvex {
namespace rec {

template <>
struct Record<WeaponDef> {
  static constexpr std::string_view name = "WeaponDef";
  static constexpr auto fields = std::tuple{
      field("name", &WeaponDef::name),
      field("category", &WeaponDef::category),
      field("mode", &WeaponDef::mode),
      field("damage", &WeaponDef::damage),
      field("interval", &WeaponDef::interval),
      field("magazine", &WeaponDef::magazine, Presence::Optional),
      field("reload", &WeaponDef::reload, Presence::Optional),
      field("pellets", &WeaponDef::pellets, Presence::Optional),
      field("spread_deg", &WeaponDef::spread_deg, Presence::Optional),
      field("range", &WeaponDef::range),
  };
};

template <>
struct Record<Arsenal> {
  static constexpr std::string_view name = "Arsenal";
  static constexpr auto fields =
      std::tuple{field("chain", &Arsenal::chain), field("weapons", &Arsenal::weapons)};
};

template <>
struct Record<MovementParams> {
  static constexpr std::string_view name = "MovementParams";
  static constexpr auto fields = std::tuple{field("walk_speed", &MovementParams::walk_speed),
                                            field("sprint_speed", &MovementParams::sprint_speed)};
};

}  // namespace rec

std::string_view name_of(Category category) {
  return rec::name_of(category);
}
std::string_view name_of(FireMode mode) {
  return rec::name_of(mode);
}

namespace weapons {

std::expected<Arsenal, std::string> parse(std::string_view text) {
  auto arsenal = rec::read<Arsenal>(text);
  if (!arsenal) return arsenal;
  if (auto error = arsenal->validate()) return std::unexpected(std::move(*error));
  return arsenal;
}

}  // namespace weapons

namespace movement {

std::expected<MovementParams, std::string> parse(std::string_view text) {
  return rec::read<MovementParams>(text);
}

}  // namespace movement
}  // namespace tarvex
