#include "core/content/builtin.hpp"

#include <fmt/format.h>

namespace tarvex {
namespace embedded {
std::string_view hangar_rec();
std::string_view weapons_rec();
std::string_view movement_rec();
std::string_view sounds_rec();
}  // namespace embedded

namespace builtin {

std::string_view hangar_text() {
  return embedded::hangar_rec();
}
std::string_view weapons_text() {
  return embedded::weapons_rec();
}
std::string_view movement_text() {
  return embedded::movement_rec();
}
std::string_view sounds_text() {
  return embedded::sounds_rec();
}

std::expected<MapDef, std::string> map(std::string_view name) {
  if (name != "hangar") {
    return std::unexpected(fmt::format("no map called '{}'; available maps: hangar", name));
  }
  auto parsed = map::parse(hangar_text());
  if (!parsed) return std::unexpected(fmt::format("map: {}", parsed.error().message()));
  return std::move(*parsed);
}

std::expected<Arsenal, std::string> weapons() {
  auto parsed = weapons::parse(weapons_text());
  if (!parsed) return std::unexpected(fmt::format("weapons: {}", parsed.error()));
  return parsed;
}

std::expected<MovementParams, std::string> movement() {
  auto parsed = movement::parse(movement_text());
  if (!parsed) return std::unexpected(fmt::format("movement tuning: {}", parsed.error()));
  return parsed;
}

std::expected<SoundBook, std::string> sounds() {
  auto parsed = sounds::parse(sounds_text());
  if (!parsed) return std::unexpected(fmt::format("sounds: {}", parsed.error()));
  return parsed;
}

}  // namespace builtin
}  // namespace tarvex
