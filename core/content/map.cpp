#include "core/content/map.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/notation/real_text.hpp"

namespace tarvex {

std::string format_real(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Messages and the protocol write reals alike: one formatter for both.
  std::string text;
  real_text::append(text, value);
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
  std::string operator()(const map_error::SizeNotFinite&) const {
    return "map size must be finite";
  }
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
    return fmt::format("{} spawn at {} is inside piece #{}", name_of(e.team), format_position(e.at),
                       e.piece);
  }
  std::string operator()(const map_error::TargetOffFloor& e) const {
    return fmt::format("practice target at {} is outside the floor", format_position(e.at));
  }
  std::string operator()(const map_error::TargetInPiece& e) const {
    return fmt::format("practice target at {} is inside piece #{}", format_position(e.at), e.piece);
  }
  std::string operator()(const map_error::Gap& e) const {
    return fmt::format(
        "{} and {} leave a {:.2f} m gap; players get stuck in anything under 0.9 m, so close it "
        "or widen it",
        e.first, e.second, e.gap);
  }
};

}  // namespace

std::string MapError::message() const {
  return std::visit(MessageOf{}, kind);
}

MapDef MapDef::expand() && {
  if (symmetry == Symmetry::Rotate180) {
    const std::size_t piece_count = pieces.size();
    for (std::size_t i = 0; i < piece_count; ++i) {
      const Piece p = pieces[i];
      if (p.unique) continue;
      pieces.push_back({p.kind, -p.at, p.size, p.rotation_deg + 180.0f, false});
    }
    const std::size_t spawn_count = spawns.size();
    for (std::size_t i = 0; i < spawn_count; ++i) {
      const Spawn s = spawns[i];
      spawns.push_back({other(s.team), -s.at});
    }
    const std::size_t area_count = spawn_areas.size();
    for (std::size_t i = 0; i < area_count; ++i) {
      const SpawnArea a = spawn_areas[i];
      spawn_areas.push_back({other(a.team), -a.at, a.size});
    }
    const std::size_t target_count = targets.size();
    for (std::size_t i = 0; i < target_count; ++i) targets.push_back(-targets[i]);
    symmetry = Symmetry::None;
  }
  return std::move(*this);
}

}  // namespace tarvex
