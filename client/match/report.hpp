// The results table of a finished online match: made by the online match, drawn by the HUD.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/match/scene.hpp"

namespace tarvex {

// One line of the results table.
struct StatRow {
  std::string name;
  std::string kd;  // kills / max(deaths, 1) with two decimals
  bool streak_badge = false;
  std::uint32_t best_streak = 0;
  std::uint32_t kills = 0;
  std::uint32_t deaths = 0;
  std::uint32_t assists = 0;
  Relation relation = Relation::Enemy;
  friend bool operator==(const StatRow&, const StatRow&) = default;
};

struct MatchReport {
  std::string title;  // "VICTORY", "DEFEAT" or "DRAW"
  std::vector<StatRow> rows;
};

}  // namespace tarvex
