// The content built into the program: the same texts as the shipped assets folder.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/content/map.hpp"
#include "core/content/sounds.hpp"
#include "core/content/weapons.hpp"

namespace tarvex::builtin {

std::string_view hangar_text();
std::string_view weapons_text();
std::string_view movement_text();
std::string_view sounds_text();

// Only "hangar" is built in; the name test is case-sensitive.
std::expected<MapDef, std::string> map(std::string_view name);
std::expected<Arsenal, std::string> weapons();
std::expected<MovementParams, std::string> movement();
std::expected<SoundBook, std::string> sounds();

}  // namespace tarvex::builtin
