// Map definitions: the arena's floor, obstacles, spawns and practice targets, read from the
// record notation, completed for symmetry and validated before anything else sees them.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/vec2.hpp"

namespace tarvex {

enum class Team { Red, Blue };
enum class PieceKind { Wall, Container, Crate, Helicopter, Cabin, Rack, Pad, Step };
enum class Symmetry { None, Rotate180 };

std::string_view name_of(Team team);
std::string_view name_of(PieceKind kind);
constexpr Team other(Team team) {
  return team == Team::Red ? Team::Blue : Team::Red;
}

// Floor markings that bodies, bullets and sight all pass over.
constexpr bool is_floor_marking(PieceKind kind) {
  return kind == PieceKind::Pad || kind == PieceKind::Step;
}
// Pieces that stop bullets, sight and melee reach (a Cabin stops only bodies).
constexpr bool blocks_sight(PieceKind kind) {
  return !is_floor_marking(kind) && kind != PieceKind::Cabin;
}

struct Piece {
  PieceKind kind = PieceKind::Wall;
  Vec2 at;
  Vec2 size;
  float rotation_deg = 0.0f;
  bool unique = false;

  // Corners in the order (-hw,-hd), (hw,-hd), (hw,hd), (-hw,hd) of the piece's own frame.
  std::array<Vec2, 4> footprint() const;
};

struct Spawn {
  Team team = Team::Red;
  Vec2 at;
};

struct SpawnArea {
  Team team = Team::Red;
  Vec2 at;
  Vec2 size;
};

struct MapError;

struct MapDef {
  std::string name;
  Vec2 size;
  Symmetry symmetry = Symmetry::None;
  std::vector<Spawn> spawns;
  std::vector<SpawnArea> spawn_areas;
  std::vector<Piece> pieces;
  std::vector<Vec2> targets;

  // Adds the half-turned copy of the listed content; symmetry becomes None.
  MapDef expand() &&;
  std::optional<MapError> validate() const;
  std::optional<MapError> check_gaps() const;
  // The four outer walls just outside the floor: north, south, west, east.
  std::array<Piece, 4> shell() const;
};

namespace map_error {
struct Unreadable {
  std::string path, error;
};
struct Invalid {
  std::string reader_error;
};
struct NoSuchMap {
  std::string name;
  std::vector<std::string> available;
};
struct BadSize {};
struct SizeNotFinite {};
struct BadPiece {
  std::size_t piece;
  PieceKind kind;
  Vec2 at;
  std::string reason;
};
struct PieceOffFloor {
  std::size_t piece;
  PieceKind kind;
  Vec2 at;
};
struct NoSpawn {
  Team team;
};
struct NoSpawnArea {
  Team team;
};
struct BadSpawnArea {
  Team team;
  Vec2 at;
};
struct SpawnOffFloor {
  Team team;
  Vec2 at;
};
struct SpawnInPiece {
  Team team;
  Vec2 at;
  std::size_t piece;
};
struct TargetOffFloor {
  Vec2 at;
};
struct TargetInPiece {
  Vec2 at;
  std::size_t piece;
};
// Descriptions are already rendered ("piece #3 (Crate at (1.0, 2.0))" or "the outer wall").
struct Gap {
  std::string first, second;
  float gap;
};
}  // namespace map_error

struct MapError {
  std::variant<map_error::Unreadable, map_error::Invalid, map_error::NoSuchMap, map_error::BadSize,
               map_error::SizeNotFinite, map_error::BadPiece, map_error::PieceOffFloor,
               map_error::NoSpawn, map_error::NoSpawnArea, map_error::BadSpawnArea,
               map_error::SpawnOffFloor, map_error::SpawnInPiece, map_error::TargetOffFloor,
               map_error::TargetInPiece, map_error::Gap>
      kind;

  std::string message() const;
};

// A coordinate as messages write it: shortest text that reads back as the same 32-bit value,
// always with a fractional part ("10.5", "-16.0").
std::string format_real(float value);
std::string format_position(Vec2 at);  // "(10.5, -20.5)"

namespace map {

// Read, expand and validate the text of a map file.
std::expected<MapDef, MapError> parse(std::string_view text);
// The names of the ".rec" files in a folder, sorted by their bytes; empty when unlistable.
// Entries the system cannot read are skipped.
std::vector<std::string> available_maps(const std::filesystem::path& dir);

// One step of listing a folder: a file name, the end, or an entry that could not be read.
struct FolderEntry {
  enum class Kind { Name, End, Unreadable } kind = Kind::End;
  std::string name;
};
// The map names among the entries `next` gives, as available_maps lists them.
std::vector<std::string> map_names(const std::function<FolderEntry()>& next);
std::expected<MapDef, MapError> load(const std::filesystem::path& dir, std::string_view name);

}  // namespace map
}  // namespace tarvex
