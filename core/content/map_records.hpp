// How map types are written in the record notation.
#pragma once

#include "core/content/map.hpp"
#include "core/notation/rec.hpp"

namespace tarvex::rec {

template <>
struct Enum<Team> {
  static constexpr std::array<std::string_view, 2> names = {"Red", "Blue"};
};
template <>
struct Enum<PieceKind> {
  static constexpr std::array<std::string_view, 8> names = {
      "Wall", "Container", "Crate", "Helicopter", "Cabin", "Rack", "Pad", "Step"};
};
template <>
struct Enum<Symmetry> {
  static constexpr std::array<std::string_view, 2> names = {"None", "Rotate180"};
};

template <>
struct Record<Piece> {
  static constexpr std::string_view name = "Piece";
  static constexpr auto fields = std::tuple{
      field("kind", &Piece::kind),
      field("at", &Piece::at),
      field("size", &Piece::size),
      field("rotation_deg", &Piece::rotation_deg, Presence::Optional),
      field("unique", &Piece::unique, Presence::Optional),
  };
};

template <>
struct Record<Spawn> {
  static constexpr std::string_view name = "Spawn";
  static constexpr auto fields = std::tuple{field("team", &Spawn::team), field("at", &Spawn::at)};
};

template <>
struct Record<SpawnArea> {
  static constexpr std::string_view name = "SpawnArea";
  static constexpr auto fields = std::tuple{
      field("team", &SpawnArea::team),
      field("at", &SpawnArea::at),
      field("size", &SpawnArea::size),
  };
};

template <>
struct Record<MapDef> {
  static constexpr std::string_view name = "MapDef";
  static constexpr auto fields = std::tuple{
      field("name", &MapDef::name),
      field("size", &MapDef::size),
      field("symmetry", &MapDef::symmetry, Presence::Optional),
      field("spawns", &MapDef::spawns),
      field("spawn_areas", &MapDef::spawn_areas),
      field("pieces", &MapDef::pieces),
      field("targets", &MapDef::targets, Presence::Optional),
  };
};

}  // namespace tarvex::rec
