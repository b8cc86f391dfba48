#include "core/team_match.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "team_match_bots.hpp"

namespace tarvex::versus {
namespace {

using namespace bots;

constexpr PlayerId kRed = 1, kBlue = 2;

std::vector<Entrant> one_v_one() {
  return {{kRed, "ann", Team::Red}, {kBlue, "bob", Team::Blue}};
}

// Steps the match, the hunter chasing its prey, until `done` or the step limit; every snapshot
// taken on the way is kept.
template <typename Done>
std::vector<Snapshot> play(TeamMatch& m, Navigator& nav, PlayerId hunter, PlayerId prey,
                           std::uint64_t most_steps, Done done) {
  std::vector<Snapshot> out;
  // The result is checked before each step, so a match that is already decided yields an empty
  // list.
  for (std::uint64_t step = 0; step < most_steps && !m.result(); ++step) {
    m.control(hunter, hunt(m, nav, hunter, prey, step));
    m.step();
    out.push_back(m.snapshot());
    // The snapshot is stored before `done` sees it, so callers find the one that ended the run at
    // the back.
    if (done(out.back())) break;
  }
  return out;
}

TEST(TeamMatch, OneVersusOnePlayedToThePanKill) {
  TeamMatch m = match(one_v_one(), 7);
  Navigator nav(m.map());
  const auto first = m.player(kRed).value();
  EXPECT_EQ(first.position, (Vec2{-2.5f, -19.0f}));  // the first Red spawn
  EXPECT_EQ(m.player(kBlue)->position, (Vec2{2.5f, 19.0f}));
  EXPECT_EQ(first.slot, 0u);
  EXPECT_EQ(first.ammo, first.magazine);
  EXPECT_EQ(first.weapon, m.chain()[0].name);
  EXPECT_TRUE(first.swapping);

  // The predicate is always false, so the run ends with a result or after 600 seconds of match
  // time.
  const auto snaps = play(m, nav, kRed, kBlue, 60 * 600, [](const Snapshot&) { return false; });
  ASSERT_TRUE(m.result()) << "stuck on slot " << m.player(kRed)->slot;
  EXPECT_EQ(*m.result(), MatchResult{match_result::Won{Team::Red}});
  const Snapshot& last = snaps.back();
  ASSERT_FALSE(last.events.empty());
  EXPECT_EQ(last.events.back(), MatchEvent{match_event::Over{match_result::Won{Team::Red}}});
  EXPECT_EQ(last.result, m.result());

  std::vector<std::uint64_t> slots;
  std::size_t kills = 0;
  for (const Snapshot& s : snaps) {
    for (const auto& n : events_of<match_event::NewWeapon>(s)) {
      EXPECT_EQ(n.player, kRed);
      EXPECT_EQ(n.name, m.chain()[n.slot].name);
      slots.push_back(n.slot);
    }
    kills += events_of<match_event::Kill>(s).size();
  }
  // Slot 0 is held from the start and is not announced, so the events cover slots 1 to 14. The
  // first 14 kills each move Red up one slot, and the fifteenth, made with the pan, wins.
  std::vector<std::uint64_t> every(14);
  std::iota(every.begin(), every.end(), 1u);
  EXPECT_EQ(slots, every);  // every slot visited, in order
  EXPECT_EQ(kills, 15u);
  const PlayerState red = last.players[0];
  EXPECT_EQ(red.slot, 14u);
  EXPECT_EQ(red.weapon, "Pan");
  EXPECT_FALSE(red.next_weapon);
  EXPECT_EQ(red.kills, 15u);
  EXPECT_EQ(red.best_streak, 15u);
  EXPECT_EQ(last.players[1].deaths, 15u);
  EXPECT_EQ(last.red_kills, 15u);

  // A decided match stands still.
  const float clock = m.time_left();
  m.step();
  // Exact equality is right here: a decided match must not take even one step off the clock.
  EXPECT_EQ(m.time_left(), clock);
  EXPECT_TRUE(m.snapshot().events.empty());
}

}  // namespace
}  // namespace tarvex::versus
