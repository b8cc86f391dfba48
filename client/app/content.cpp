/*
 * Finds the folder that holds the game's data and turns it, or the data built into the program,
 * into one Content value. find picks a folder, and load takes such a choice: no folder means
 * built-in data, otherwise the map, movement.rec and weapons.rec are read from it. Each step hands
 * back either its value or an error text that load passes on unchanged, so the first failure ends
 * the load.
 */
#include "client/app/content.hpp"

#include <system_error>

#include <fmt/format.h>

#include "core/builtin.hpp"
#include "core/text_file.hpp"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace tarvex::content {
namespace {

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
#if defined(__APPLE__)
  std::uint32_t size = 0;
  // With no buffer this call only stores the size needed; the second call then fills a buffer of
  // that size.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  auto path = std::filesystem::canonical(buffer.c_str(), ec);
#else
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
  if (ec || path.empty()) return std::nullopt;
  return path;
}

bool has_maps_folder(const std::filesystem::path& candidate) {
  std::error_code ec;
  // The error_code overload turns a failed lookup into false instead of an exception, so find just
  // moves on to the next candidate.
  return std::filesystem::is_directory(candidate / "maps", ec);
}

}  // namespace

std::optional<std::filesystem::path> find() {
  // Order decides: a folder in the working directory wins over one beside the program.
  std::vector<std::filesystem::path> candidates{"assets"};
  if (const auto exe = executable_path(); exe && exe->has_parent_path()) {
    const auto dir = exe->parent_path();
    candidates.push_back(dir / "assets");
    // The path keeps its "..": a program in /x/MacOS looks in /x/MacOS/../Resources/assets.
    candidates.push_back(dir / "../Resources/assets");
  }
  for (const auto& candidate : candidates) {
    if (has_maps_folder(candidate)) return candidate;
  }
  return std::nullopt;
}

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

std::expected<Content, std::string> load(const std::optional<std::filesystem::path>& folder,
                                         std::string_view map_name) {
  // Built-in data is used only when no folder is given; a broken file in a given folder is an
  // error and does not fall back to it.
  if (!folder) {
    auto map = builtin::map(map_name);
    if (!map) return std::unexpected(std::move(map.error()));
    auto movement = builtin::movement();
    if (!movement) return std::unexpected(std::move(movement.error()));
    auto arsenal = builtin::weapons();
    if (!arsenal) return std::unexpected(std::move(arsenal.error()));
    return Content{std::move(*map), std::move(*arsenal), *movement};
  }
  // Both files are read before either is parsed, so a missing file is reported even when the
  // other one is broken.
  auto map = load_map(*folder / "maps", map_name);
  if (!map) return std::unexpected(std::move(map.error()));
  auto movement_text = read(*folder / "movement.rec");
  if (!movement_text) return std::unexpected(std::move(movement_text.error()));
  auto weapons_text = read(*folder / "weapons.rec");
  if (!weapons_text) return std::unexpected(std::move(weapons_text.error()));
  auto movement = parse_movement(*movement_text);
  if (!movement) return std::unexpected(std::move(movement.error()));
  auto arsenal = parse_weapons(*weapons_text);
  if (!arsenal) return std::unexpected(std::move(arsenal.error()));
  return Content{std::move(*map), std::move(*arsenal), *movement};
}

}  // namespace tarvex::content
