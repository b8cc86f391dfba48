#include "core/bots/bot_crew.hpp"

#include <algorithm>

namespace tarvex::bot {

Crew::Crew(std::shared_ptr<const nav::Nav> nav, Skill skill, std::uint64_t seed)
    : nav_(std::move(nav)), skill_(skill), seeds_(seed) {}

void Crew::seat(PlayerId id) {
  unseat(id);
  brains_.emplace_back(id, Brain(nav_, skill_, seeds_.next_u32() ^ (std::uint64_t{id} << 32)));
}

void Crew::unseat(PlayerId id) {
  std::erase_if(brains_, [id](const auto& b) { return b.first == id; });
}

void Crew::drive(versus::TeamMatch& match) {
  match.players(everyone_);
  const auto chain = match.chain();
  for (auto& [id, brain] : brains_) {
    const auto me = std::ranges::find(everyone_, id, &PlayerState::id);
    if (me == everyone_.end() || me->slot >= chain.size()) continue;
    match.control(id, brain.think({*me, chain[me->slot], everyone_, versus::kStepTime}));
  }
}

}  // namespace tarvex::bot
