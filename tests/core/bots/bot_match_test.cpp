// Whole matches played by bots alone, headless, as the game server would run them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <string>

#include <fmt/format.h>

#include "core/bots/bot_crew.hpp"
#include "core/content/builtin.hpp"

namespace tarvex::bot {
namespace {

using versus::Entrant;
using versus::TeamMatch;

// Every map the program carries.
constexpr std::array<std::string_view, 1> kMaps{"hangar"};
constexpr std::uint64_t kSeeds = 6;

std::vector<Entrant> roster(std::size_t per_team) {
  std::vector<Entrant> players;
  for (PlayerId id = 1; id <= 2 * per_team; ++id) {
    players.push_back({id, "Bot " + std::to_string(id), id <= per_team ? Team::Red : Team::Blue});
  }
  return players;
}

TeamMatch new_match(const MapDef& map, std::size_t per_team, std::uint64_t seed) {
  return TeamMatch::create(map, builtin::weapons().value(), builtin::movement().value(),
                           roster(per_team), Rng(seed))
      .value();
}

struct Played {
  std::string map;
  std::uint64_t seed = 0;
  std::optional<MatchResult> result;
  bool pan_kill = false;
  std::uint32_t red_kills = 0, blue_kills = 0;
  // The worst stretch found: an alive bot with no enemy in sight that moved less than 1 m in
  // 5 s, or nothing.
  std::optional<std::string> stuck;
};

bool enemy_in_sight(const nav::Nav& nav, const PlayerState& me,
                    const std::vector<PlayerState>& everyone) {
  return std::ranges::any_of(everyone, [&](const PlayerState& p) {
    return p.alive && p.team != me.team && nav.sees(me.position, p.position);
  });
}

Played play(std::string_view map_name, std::uint64_t seed) {
  const MapDef map = builtin::map(map_name).value();
  const auto nav = nav::Nav::build(map);
  TeamMatch match = new_match(map, 4, seed);
  Crew crew(nav, Skill::Normal, seed);
  for (PlayerId id = 1; id <= 8; ++id) crew.seat(id);

  constexpr std::size_t kWindow = 5 * versus::kStepsPerSecond;
  // Per bot, its positions over the current run of steps alive with no enemy in sight.
  std::array<std::deque<Vec2>, 8> calm;
  std::vector<PlayerState> everyone;
  Played out;
  out.map = std::string(map_name);
  out.seed = seed;
  std::uint64_t step = 0;
  while (!match.result()) {
    crew.drive(match);
    match.step();
    ++step;
    match.players(everyone);
    for (const PlayerState& p : everyone) {
      auto& run = calm[p.id - 1];
      if (!p.alive || enemy_in_sight(*nav, p, everyone)) {
        run.clear();
        continue;
      }
      run.push_back(p.position);
      if (run.size() <= kWindow) continue;
      run.pop_front();
      if (!out.stuck && length(run.back() - run.front()) < 1.0f) {
        out.stuck = fmt::format("player {} near ({:.1f}, {:.1f}) at {:.1f} s", p.id, run.back().x,
                                run.back().z, static_cast<double>(step) / versus::kStepsPerSecond);
      }
    }
    if (step % 30 == 0 || match.result()) {
      const Snapshot s = match.snapshot();
      out.red_kills = s.red_kills;
      out.blue_kills = s.blue_kills;
      for (const MatchEvent& e : s.events) {
        if (const auto* kill = std::get_if<match_event::Kill>(&e)) {
          const auto killer = std::ranges::find(s.players, kill->killer, &PlayerState::id);
          out.pan_kill =
              out.pan_kill || (killer != s.players.end() &&
                               killer->slot + 1 == match.chain().size() && match.result());
        }
      }
    }
  }
  out.result = match.result();
  return out;
}

class AllBotMatches : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const std::string_view map : kMaps) {
      for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) played_.push_back(play(map, seed));
    }
  }
  static std::vector<Played> played_;
};
std::vector<Played> AllBotMatches::played_;

TEST_F(AllBotMatches, EndWithKillsOnBothSidesAndMostlyADecision) {
  std::size_t decided = 0;
  for (const Played& p : played_) {
    SCOPED_TRACE(fmt::format("{} seed {}", p.map, p.seed));
    ASSERT_TRUE(p.result) << "no result within the default clock";
    EXPECT_GT(p.red_kills, 0u);
    EXPECT_GT(p.blue_kills, 0u);
    const bool won = std::holds_alternative<match_result::Won>(*p.result);
    decided += p.pan_kill || won ? 1 : 0;
  }
  // Four bots a side trade kills for five minutes: a pan kill or a lead at the clock is the
  // rule, a dead level draw the odd exception.
  EXPECT_GE(decided * 3, played_.size() * 2) << decided << " of " << played_.size();
  RecordProperty("decided", fmt::format("{} of {}", decided, played_.size()));
}

TEST_F(AllBotMatches, NoBotStandsStillWithNobodyInSight) {
  for (const Played& p : played_) {
    EXPECT_FALSE(p.stuck) << p.map << " seed " << p.seed << ": " << p.stuck.value_or("");
  }
}

TEST(BotCrew, TheSameSeedPlaysTheSameMatch) {
  const MapDef map = builtin::map("hangar").value();
  const auto nav = nav::Nav::build(map);
  const auto run = [&](std::uint64_t seed) {
    TeamMatch match = new_match(map, 4, 11);
    Crew crew(nav, Skill::Normal, seed);
    for (PlayerId id = 1; id <= 8; ++id) crew.seat(id);
    for (int step = 0; step < 20 * 60; ++step) {
      crew.drive(match);
      match.step();
    }
    return match.snapshot();
  };
  const Snapshot a = run(1), b = run(1), c = run(2);
  EXPECT_EQ(a.players, b.players);
  EXPECT_EQ(a.events, b.events);
  EXPECT_NE(a.players, c.players);
}

TEST(BotSkill, HardBeatsEasyInMostMatches) {
  const MapDef map = builtin::map("hangar").value();
  const auto nav = nav::Nav::build(map);
  int hard_wins = 0, easy_wins = 0;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    // Sides alternate, so the map's halves favour neither skill.
    const Team hard_team = seed % 2 == 0 ? Team::Red : Team::Blue;
    TeamMatch match = new_match(map, 2, seed);
    Crew hard(nav, Skill::Hard, seed), easy(nav, Skill::Easy, seed + 100);
    for (const Entrant& e : roster(2)) (e.team == hard_team ? hard : easy).seat(e.id);
    while (!match.result()) {
      hard.drive(match);
      easy.drive(match);
      match.step();
    }
    const MatchResult result = *match.result();
    if (const auto* won = std::get_if<match_result::Won>(&result)) {
      ++(won->team == hard_team ? hard_wins : easy_wins);
    }
  }
  EXPECT_GT(hard_wins, 10) << "hard won " << hard_wins << ", easy won " << easy_wins;
  RecordProperty("hard_wins", hard_wins);
}

}  // namespace
}  // namespace tarvex::bot
