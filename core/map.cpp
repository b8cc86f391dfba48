#include "core/map.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/map_records.hpp"
#include "core/text_file.hpp"
#include "core/utf8.hpp"

namespace tarvex {

std::string_view name_of(Team team) { return rec::name_of(team); }
std::string_view name_of(PieceKind kind) { return rec::name_of(kind); }

std::string format_real(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string format_position(Vec2 at) {
  return fmt::format("({}, {})", format_real(at.x), format_real(at.z));
}

namespace {

std::string describe_piece(std::size_t piece, PieceKind kind, Vec2 at) {
  return fmt::format("piece #{} ({} at {})", piece, name_of(kind), format_position(at));
}

struct MessageOf {
  std::string operator()(const map_error::Unreadable& e) const {
    return fmt::format("cannot read {}: {}", e.path, e.error);
  }
  std::string operator()(const map_error::Invalid& e) const {
    return fmt::format("map file is not valid: {}", e.reader_error);
  }
  std::string operator()(const map_error::NoSuchMap& e) const {
    return fmt::format("no map called '{}'; available maps: {}", e.name,
                       fmt::join(e.available, ", "));
  }
  std::string operator()(const map_error::BadSize&) const { return "map size must be positive"; }
  std::string operator()(const map_error::BadPiece& e) const {
    return fmt::format("{}: {}", describe_piece(e.piece, e.kind, e.at), e.reason);
  }
  std::string operator()(const map_error::PieceOffFloor& e) const {
    return fmt::format("{} sticks out of the floor", describe_piece(e.piece, e.kind, e.at));
  }
  std::string operator()(const map_error::NoSpawn& e) const {
    return fmt::format("team {} has no spawn point", name_of(e.team));
  }
  std::string operator()(const map_error::NoSpawnArea& e) const {
    return fmt::format("team {} has no spawn area", name_of(e.team));
  }
  std::string operator()(const map_error::BadSpawnArea& e) const {
    return fmt::format("{} spawn area at {} is empty or off the floor", name_of(e.team),
                       format_position(e.at));
  }
  std::string operator()(const map_error::SpawnOffFloor& e) const {
    return fmt::format("{} spawn at {} is outside the floor", name_of(e.team),
                       format_position(e.at));
  }
  std::string operator()(const map_error::SpawnInPiece& e) const {
    return fmt::format("{} spawn at {} is inside piece #{}", name_of(e.team),
                       format_position(e.at), e.piece);
  }
  std::string operator()(const map_error::TargetOffFloor& e) const {
    return fmt::format("practice target at {} is outside the floor", format_position(e.at));
  }
  std::string operator()(const map_error::TargetInPiece& e) const {
    return fmt::format("practice target at {} is inside piece #{}", format_position(e.at),
                       e.piece);
  }
  std::string operator()(const map_error::Gap& e) const {
    return fmt::format(
        "{} and {} leave a {:.2f} m gap; players get stuck in anything under 0.9 m, so close it "
        "or widen it",
        e.first, e.second, e.gap);
  }
};

}  // namespace

std::string MapError::message() const { return std::visit(MessageOf{}, kind); }

MapDef MapDef::expand() && {
  if (symmetry == Symmetry::Rotate180) {
    // The count is taken before the loop because the loop appends to the same list; testing the
    // growing size would turn the copies again and never end.
    const std::size_t piece_count = pieces.size();
    for (std::size_t i = 0; i < piece_count; ++i) {
      const Piece p = pieces[i];
      if (p.unique) continue;
      // A half turn about the floor's centre negates the position and adds 180 degrees: a crate at
      // (3, -5) turned by 30 gets a copy at (-3, 5) turned by 210. Copies go behind the listed
      // pieces, so the listed ones keep their index in error messages.
      pieces.push_back({p.kind, -p.at, p.size, p.rotation_deg + 180.0f, false});
    }
    const std::size_t spawn_count = spawns.size();
    for (std::size_t i = 0; i < spawn_count; ++i) {
      const Spawn s = spawns[i];
      // The copy changes sides, so a Red spawn at (10, -20) also gives Blue one at (-10, 20), and
      // a symmetric map may list one team only.
      spawns.push_back({other(s.team), -s.at});
    }
    const std::size_t area_count = spawn_areas.size();
    for (std::size_t i = 0; i < area_count; ++i) {
      const SpawnArea a = spawn_areas[i];
      spawn_areas.push_back({other(a.team), -a.at, a.size});
    }
    const std::size_t target_count = targets.size();
    for (std::size_t i = 0; i < target_count; ++i) targets.push_back(-targets[i]);
    // With the symmetry cleared, expanding the result again adds nothing.
    symmetry = Symmetry::None;
  }
  return std::move(*this);
}

namespace map {

std::expected<MapDef, MapError> parse(std::string_view text) {
  auto read = rec::read<MapDef>(text);
  if (!read) return std::unexpected(MapError{map_error::Invalid{std::move(read.error())}});
  MapDef map = std::move(*read).expand();
  // Validation sees the expanded map, so a piece number in its error may belong to a turned copy.
  if (auto error = map.validate()) return std::unexpected(std::move(*error));
  return map;
}

std::vector<std::string> available_maps(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return names;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    if (path.extension() != ".rec") continue;
    std::string stem = path.stem().string();
    if (!utf8::is_valid(stem)) continue;
    names.push_back(std::move(stem));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::expected<MapDef, MapError> load(const std::filesystem::path& dir, std::string_view name) {
  std::vector<std::string> names = available_maps(dir);
  // Only a listed stem gets as far as building a path, so a name holding a directory separator
  // ends as NoSuchMap.
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    return std::unexpected(MapError{map_error::NoSuchMap{std::string(name), std::move(names)}});
  }
  const std::filesystem::path path = dir / (std::string(name) + ".rec");
  auto text = read_text_file(path);
  // The listing does not prove the file readable: it may be gone by now or deny access.
  if (!text) {
    return std::unexpected(MapError{map_error::Unreadable{path.string(), std::move(text.error())}});
  }
  return parse(*text);
}

}  // namespace map
}  // namespace tarvex
