// Where the game's data comes from: a content folder beside the game, or the built-in texts.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/content/map.hpp"
#include "core/content/sounds.hpp"
#include "core/content/weapons.hpp"

namespace tarvex {

struct Content {
  MapDef map;
  Arsenal arsenal;
  MovementParams movement;
  SoundBook sounds;
};

namespace content {

// Everything from the folder when there is one (never mixed with built-in texts), else
// everything built in. The error is one line without the start-up prefix.
std::expected<Content, std::string> load(const std::optional<std::filesystem::path>& folder,
                                         std::string_view map_name);
// The whole file as UTF-8 text, or "cannot read {path}: {system error}".
std::expected<std::string, std::string> read(const std::filesystem::path& path);

// The single steps of loading from a folder, each with the message loading would give;
// the content checker reports them file by file.
std::expected<MapDef, std::string> load_map(const std::filesystem::path& maps_dir,
                                            std::string_view map_name);
std::expected<MovementParams, std::string> parse_movement(std::string_view text);
std::expected<Arsenal, std::string> parse_weapons(std::string_view text);
std::expected<SoundBook, std::string> parse_sounds(std::string_view text);

}  // namespace content
}  // namespace tarvex
