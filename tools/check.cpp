// tarvex-check PATH...: checks content the way the game would load it, one line per file.
//
// A folder is checked as a content folder (every map in maps/, weapons.rec, movement.rec,
// sounds.rec); weapons.rec, movement.rec and sounds.rec files as such; any other .rec file as
// a map.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/content/content.hpp"

namespace fs = std::filesystem;
using tarvex::content::read;

namespace {

constexpr const char* kUsage = "usage: tarvex-check PATH...";

// Prints the line for one file; true when it passed.
bool report(const fs::path& path, const std::string* error) {
  if (error) {
    fmt::print("{}: {}\n", path.string(), *error);
  } else {
    fmt::print("{}: ok\n", path.string());
  }
  return !error;
}

template <class T>
bool report(const fs::path& path, const std::expected<T, std::string>& result) {
  return report(path, result ? nullptr : &result.error());
}

bool check_movement(const fs::path& path) {
  auto text = read(path);
  if (!text) return report(path, text);
  return report(path, tarvex::content::parse_movement(*text));
}

bool check_weapons(const fs::path& path) {
  auto text = read(path);
  if (!text) return report(path, text);
  return report(path, tarvex::content::parse_weapons(*text));
}

bool check_sounds(const fs::path& path) {
  auto text = read(path);
  if (!text) return report(path, text);
  return report(path, tarvex::content::parse_sounds(*text));
}

bool check_map_file(const fs::path& path) {
  auto text = read(path);
  if (!text) return report(path, text);
  auto map = tarvex::map::parse(*text);
  if (!map) {
    const std::string message = "map: " + map.error().message();
    return report(path, &message);
  }
  return report(path, nullptr);
}

bool check_folder(const fs::path& folder) {
  const fs::path maps = folder / "maps";
  bool ok = true;
  std::error_code ec;
  if (!fs::is_directory(maps, ec)) {
    const std::string message = "not a content folder: it has no maps folder";
    ok = report(folder, &message);
  } else {
    const auto names = tarvex::map::available_maps(maps);
    if (names.empty()) {
      // What the game would say when started on this folder with its default map.
      ok = report(maps, tarvex::content::load_map(maps, "hangar"));
    }
    for (const auto& name : names) {
      const fs::path path = maps / (name + ".rec");
      ok = report(path, tarvex::content::load_map(maps, name)) && ok;
    }
  }
  ok = check_weapons(folder / "weapons.rec") && ok;
  ok = check_movement(folder / "movement.rec") && ok;
  // A folder without sounds plays the built-in ones, as the game loads it.
  if (fs::exists(fs::symlink_status(folder / "sounds.rec", ec))) {
    ok = check_sounds(folder / "sounds.rec") && ok;
  }
  return ok;
}

bool check(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return check_folder(path);
  const auto file_name = path.filename();
  if (file_name == "weapons.rec") return check_weapons(path);
  if (file_name == "movement.rec") return check_movement(path);
  if (file_name == "sounds.rec") return check_sounds(path);
  if (path.extension() == ".rec") return check_map_file(path);
  const std::string message = "not a .rec file";
  return report(path, &message);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "%s\n", kUsage);
    return 2;
  }
  std::vector<fs::path> paths(argv + 1, argv + argc);
  for (const auto& path : paths) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      const std::string why =
          ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message();
      fmt::print(stderr, "tarvex-check: cannot read {}: {}\n{}\n", path.string(), why, kUsage);
      return 2;
    }
  }
  bool ok = true;
  for (const auto& path : paths) ok = check(path) && ok;
  std::fflush(stdout);
  return ok ? 0 : 1;
}
