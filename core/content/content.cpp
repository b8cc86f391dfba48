#include "core/content/content.hpp"

#include <fmt/format.h>

#include "core/content/builtin.hpp"
#include "core/notation/text_file.hpp"

namespace tarvex::content {

std::expected<std::string, std::string> read(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(fmt::format("cannot read {}: {}", path.string(), text.error()));
  return text;
}

std::expected<MapDef, std::string> load_map(const std::filesystem::path& maps_dir,
                                            std::string_view map_name) {
  auto map = map::load(maps_dir, map_name);
  if (!map) return std::unexpected(fmt::format("map: {}", map.error().message()));
  return std::move(*map);
}

std::expected<MovementParams, std::string> parse_movement(std::string_view text) {
  auto movement = movement::parse(text);
  if (!movement) return std::unexpected(fmt::format("movement tuning: {}", movement.error()));
  return movement;
}

std::expected<Arsenal, std::string> parse_weapons(std::string_view text) {
  auto arsenal = weapons::parse(text);
  if (!arsenal) return std::unexpected(fmt::format("weapons: {}", arsenal.error()));
  return arsenal;
}

std::expected<SoundBook, std::string> parse_sounds(std::string_view text) {
  auto book = sounds::parse(text);
  if (!book) return std::unexpected(fmt::format("sounds: {}", book.error()));
  return book;
}

std::expected<Content, std::string> load(const std::optional<std::filesystem::path>& folder,
                                         std::string_view map_name) {
  if (!folder) {
    auto map = builtin::map(map_name);
    if (!map) return std::unexpected(std::move(map.error()));
    auto movement = builtin::movement();
    if (!movement) return std::unexpected(std::move(movement.error()));
    auto arsenal = builtin::weapons();
    if (!arsenal) return std::unexpected(std::move(arsenal.error()));
    auto book = builtin::sounds();
    if (!book) return std::unexpected(std::move(book.error()));
    return Content{std::move(*map), std::move(*arsenal), *movement, std::move(*book)};
  }
  // Every file is read before any is parsed, so a missing file is reported even when another
  // one is broken.
  auto map = load_map(*folder / "maps", map_name);
  if (!map) return std::unexpected(std::move(map.error()));
  auto movement_text = read(*folder / "movement.rec");
  if (!movement_text) return std::unexpected(std::move(movement_text.error()));
  auto weapons_text = read(*folder / "weapons.rec");
  if (!weapons_text) return std::unexpected(std::move(weapons_text.error()));
  // Sounds came after the other files: a folder made before them keeps the built-in ones.
  std::expected<std::string, std::string> sounds_text = std::string(builtin::sounds_text());
  if (std::error_code ec;
      std::filesystem::exists(std::filesystem::symlink_status(*folder / "sounds.rec", ec))) {
    sounds_text = read(*folder / "sounds.rec");
  }
  if (!sounds_text) return std::unexpected(std::move(sounds_text.error()));
  auto movement = parse_movement(*movement_text);
  if (!movement) return std::unexpected(std::move(movement.error()));
  auto arsenal = parse_weapons(*weapons_text);
  if (!arsenal) return std::unexpected(std::move(arsenal.error()));
  auto book = parse_sounds(*sounds_text);
  if (!book) return std::unexpected(std::move(book.error()));
  return Content{std::move(*map), std::move(*arsenal), *movement, std::move(*book)};
}

}  // namespace tarvex::content
