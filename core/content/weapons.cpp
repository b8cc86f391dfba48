#include "core/content/weapons.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace tarvex {

namespace {

bool positive(float v) {
  return std::isfinite(v) && v > 0;
}

std::optional<std::string> weapon_fault(const WeaponDef& w) {
  if (!positive(w.damage) || !positive(w.interval) || !positive(w.range)) {
    return "damage, interval and range must be positive";
  }
  if (!std::isfinite(w.spread_deg) || w.spread_deg < 0) return "spread must be zero or more";
  if ((w.category == Category::Melee) != (w.mode == FireMode::Melee)) {
    return "melee weapons and only melee weapons use the melee fire mode";
  }
  if (w.category != Category::Melee && (w.magazine == 0 || w.pellets == 0 || !positive(w.reload))) {
    return "guns need a magazine, pellets and a reload time";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Arsenal::validate() const {
  if (chain.empty() || chain.back() != Category::Melee) {
    return "the chain must end with a melee weapon (the pan)";
  }
  for (const WeaponDef& w : weapons) {
    if (auto reason = weapon_fault(w)) return fmt::format("{}: {}", w.name, *reason);
  }
  for (const Category c : chain) {
    const bool stocked = std::any_of(weapons.begin(), weapons.end(),
                                     [c](const WeaponDef& w) { return w.category == c; });
    if (!stocked) return fmt::format("no weapons of type {} for the chain", name_of(c));
  }
  return std::nullopt;
}

std::vector<const WeaponDef*> Arsenal::pool(Category category) const {
  std::vector<const WeaponDef*> out;
  for (const WeaponDef& w : weapons) {
    if (w.category == category) out.push_back(&w);
  }
  return out;
}

std::vector<WeaponDef> Arsenal::build_chain(Rng& rng) const {
  std::vector<WeaponDef> rolled;
  rolled.reserve(chain.size());
  std::vector<std::string_view> used;
  std::vector<const WeaponDef*> candidates;
  for (std::size_t slot = 0; slot < chain.size(); ++slot) {
    const Category c = chain[slot];
    if (slot > 0 && chain[slot - 1] != c) used.clear();
    const std::vector<const WeaponDef*> all = pool(c);
    candidates.clear();
    for (const WeaponDef* w : all) {
      if (std::find(used.begin(), used.end(), w->name) == used.end()) candidates.push_back(w);
    }
    if (candidates.empty()) {
      used.clear();
      candidates = all;
    }
    const std::size_t index = rng.index(candidates.size());
    if (candidates.empty()) continue;  // only an unvalidated arsenal gets here
    used.push_back(candidates[index]->name);
    rolled.push_back(*candidates[index]);
  }
  return rolled;
}

}  // namespace tarvex
