// How weapon types are named in the record notation and on the wire.
#pragma once

#include "core/content/weapons.hpp"
#include "core/notation/rec.hpp"

namespace tarvex::rec {

template <>
struct Enum<Category> {
  static constexpr std::array<std::string_view, 7> names = {
      "Smg", "AssaultRifle", "Dmr", "Sniper", "Shotgun", "Pistol", "Melee"};
};
template <>
struct Enum<FireMode> {
  static constexpr std::array<std::string_view, 3> names = {"Auto", "Semi", "Melee"};
};

}  // namespace tarvex::rec
