// The bots of one team match: a brain per bot player, all sharing the map's navigation, fed
// each step with what the match shows of every player.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/bots/bot.hpp"
#include "core/versus/team_match.hpp"

namespace tarvex::bot {

class Crew {
 public:
  Crew(std::shared_ptr<const nav::Nav> nav, Skill skill, std::uint64_t seed);

  // Player `id` of the match is played by a bot from now on, with a fresh brain.
  void seat(PlayerId id);
  void unseat(PlayerId id);
  std::size_t size() const { return brains_.size(); }

  // Every bot's controls for the coming step.
  void drive(versus::TeamMatch& match);

 private:
  std::shared_ptr<const nav::Nav> nav_;
  Skill skill_;
  Rng seeds_;
  std::vector<std::pair<PlayerId, Brain>> brains_;
  std::vector<PlayerState> everyone_;  // scratch, kept for its capacity
};

}  // namespace tarvex::bot
