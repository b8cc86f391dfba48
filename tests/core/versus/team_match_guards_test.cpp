#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/versus/team_match.hpp"
#include "team_match_bots.hpp"

namespace tarvex::versus {
namespace {

using namespace bots;

// Each case sends its messages between two steps, after the draw at the start is over, and
// checks the step that follows.
TEST(TeamMatch, ControlsAreNeverTrusted) {
  constexpr float kWalkStep = 4.5f / 60.0f;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const auto reload = [] {
    InputState in;
    in.reload = true;
    return in;
  };
  const auto moving = [](Vec2 axis) {
    InputState in;
    in.move_axis = axis;
    return in;
  };
  struct Case {
    const char* name;
    std::vector<InputState> messages;
    std::function<void(const PlayerState& before, const PlayerState& after, const Snapshot&)> check;
  };
  const Vec2 east_aim{10.0f, -19.0f};
  const std::vector<Case> cases{
      {"a long move_axis, even a huge one, is scaled down to length 1",
       {moving({3.0e30f, 4.0e30f})},
       [&](const PlayerState& b, const PlayerState& a, const Snapshot&) {
         EXPECT_NEAR(length(a.position - b.position), kWalkStep, 1e-5f);
         EXPECT_NEAR((a.position - b.position).x / kWalkStep, 0.6f, 1e-4f);
         EXPECT_NEAR((a.position - b.position).z / kWalkStep, -0.8f, 1e-4f);  // north
       }},
      {"a non-finite move_axis keeps the last good one",
       {moving({0.0f, -1.0f}), moving({NAN, 0.0f}), moving({0.0f, kInf})},
       [&](const PlayerState& b, const PlayerState& a, const Snapshot&) {
         EXPECT_NEAR(a.position.z - b.position.z, kWalkStep, 1e-5f);  // still south
       }},
      {"a non-finite aim keeps the last good one",
       {aiming(east_aim), aiming({NAN, 0.0f}), aiming({-kInf, 3.0f})},
       [&](const PlayerState&, const PlayerState& a, const Snapshot&) {
         EXPECT_NEAR(a.aim.x, 1.0f, 1e-5f);
       }},
      {"an aim far off the floor is pulled back to it",
       {aiming({1.0e38f, -19.0f})},
       [&](const PlayerState&, const PlayerState& a, const Snapshot&) {
         EXPECT_NEAR(length(a.aim), 1.0f, 1e-5f);
         EXPECT_NEAR(a.aim.x, 1.0f, 1e-5f);
       }},
      {"a click between two steps still fires",
       {aiming(east_aim, Trigger::Held), aiming(east_aim)},
       [&](const PlayerState& b, const PlayerState& a, const Snapshot& s) {
         EXPECT_EQ(events_of<match_event::Shot>(s).size(), 1u);
         EXPECT_EQ(a.ammo, b.ammo - 1);
       }},
      {"an R press between two steps still reloads",
       {reload(), InputState{}},
       [&](const PlayerState&, const PlayerState& a, const Snapshot&) {
         ASSERT_TRUE(a.reload_progress);
         EXPECT_NEAR(*a.reload_progress, 0.0f, 1e-6f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TeamMatch m = match(one_v_one());
    for (int i = 0; i < 30; ++i) m.step();  // the first weapon is drawn
    // One round gone, so a reload has something to do.
    m.control(kRed, aiming({-2.5f, 0.0f}, Trigger::Held));
    m.step();
    m.control(kRed, aiming({-2.5f, 0.0f}));
    for (int i = 0; i < 10; ++i) m.step();  // and the cooldown is over
    m.snapshot();
    const PlayerState before = m.player(kRed).value();
    ASSERT_EQ(before.ammo, before.magazine - 1);
    for (InputState in : c.messages) {
      in.fire_pressed = in.fire_held;  // a click
      m.control(kRed, in);
    }
    m.step();
    const Snapshot s = m.snapshot();
    c.check(before, m.player(kRed).value(), s);
  }
}

TEST(TeamMatch, CreationRefusesBadRosters) {
  struct Case {
    std::vector<Entrant> players;
    MatchSettings settings;
    std::string error;
  };
  std::vector<Entrant> five_red{{9, "b", Team::Blue}};
  for (PlayerId id = 0; id < 5; ++id) five_red.push_back({id, "r", Team::Red});
  const std::vector<Case> cases{
      {{{1, "a", Team::Red}}, {}, "team Blue needs 1 to 4 players"},
      {five_red, {}, "team Red needs 1 to 4 players"},
      {{{1, "a", Team::Red}, {1, "b", Team::Blue}}, {}, "player id 1 is used twice"},
      {one_v_one(),
       {.match_time = 0.0f},
       "the match time must be above 0 and at most 86400 seconds"},
      {one_v_one(),
       {.match_time = NAN},
       "the match time must be above 0 and at most 86400 seconds"},
  };
  for (const Case& c : cases) {
    const auto m =
        TeamMatch::create(hangar(), arsenal(), movement(), c.players, Rng(1), c.settings);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), c.error);
  }
  Arsenal no_pan = arsenal();
  no_pan.chain.pop_back();
  EXPECT_EQ(TeamMatch::create(hangar(), no_pan, movement(), one_v_one(), Rng(1)).error(),
            "the chain must end with a melee weapon (the pan)");
}

}  // namespace
}  // namespace tarvex::versus
