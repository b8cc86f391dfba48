// Reading maps from the record notation and from a folder of map files, and the names map
// types have there.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/content/map.hpp"
#include "core/content/map_records.hpp"
#include "core/notation/text_file.hpp"
#include "core/notation/utf8.hpp"

namespace tarvex {

std::string_view name_of(Team team) {
  return rec::name_of(team);
}
std::string_view name_of(PieceKind kind) {
  return rec::name_of(kind);
}

namespace map {

std::expected<MapDef, MapError> parse(std::string_view text) {
  auto read = rec::read<MapDef>(text);
  if (!read) return std::unexpected(MapError{map_error::Invalid{std::move(read.error())}});
  MapDef map = std::move(*read).expand();
  if (auto error = map.validate()) return std::unexpected(std::move(*error));
  return map;
}

std::vector<std::string> map_names(const std::function<FolderEntry()>& next) {
  // A folder that keeps failing is given up on after this many failures in a row.
  constexpr int kMostFailuresInARow = 16;
  std::vector<std::string> names;
  int failures = 0;
  while (true) {
    FolderEntry entry = next();
    if (entry.kind == FolderEntry::Kind::End) break;
    if (entry.kind == FolderEntry::Kind::Unreadable) {
      if (++failures == kMostFailuresInARow) break;
      continue;
    }
    failures = 0;
    const std::filesystem::path path(std::move(entry.name));
    if (path.extension() != ".rec") continue;
    std::string stem = path.stem().string();
    if (!utf8::is_valid(stem)) continue;
    names.push_back(std::move(stem));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> available_maps(const std::filesystem::path& dir) {
  // Read with the system's own calls: the standard iterator ends the listing at the first
  // entry it cannot read, where this skips that entry and goes on.
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), &::closedir);
  if (!folder) return {};
  return map_names([&folder] {
    errno = 0;
    const dirent* entry = ::readdir(folder.get());
    if (entry == nullptr) {
      return FolderEntry{errno == 0 ? FolderEntry::Kind::End : FolderEntry::Kind::Unreadable, {}};
    }
    return FolderEntry{FolderEntry::Kind::Name, entry->d_name};
  });
}

std::expected<MapDef, MapError> load(const std::filesystem::path& dir, std::string_view name) {
  std::vector<std::string> names = available_maps(dir);
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    return std::unexpected(MapError{map_error::NoSuchMap{std::string(name), std::move(names)}});
  }
  const std::filesystem::path path = dir / (std::string(name) + ".rec");
  auto text = read_text_file(path);
  if (!text) {
    return std::unexpected(MapError{map_error::Unreadable{path.string(), std::move(text.error())}});
  }
  return parse(*text);
}

}  // namespace map
}  // namespace tarvex
