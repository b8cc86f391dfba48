#include "core/versus/team_match.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "team_match_bots.hpp"

namespace tarvex::versus {
namespace {

using namespace bots;

// Steps the match, the hunter chasing its prey, until `done` or the step limit; every snapshot
// taken on the way is kept.
template <typename Done>
std::vector<Snapshot> play(TeamMatch& m, Navigator& nav, PlayerId hunter, PlayerId prey,
                           std::uint64_t most_steps, Done done) {
  std::vector<Snapshot> out;
  for (std::uint64_t step = 0; step < most_steps && !m.result(); ++step) {
    m.control(hunter, hunt(m, nav, hunter, prey, step));
    m.step();
    out.push_back(m.snapshot());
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
  EXPECT_EQ(m.time_left(), clock);
  EXPECT_TRUE(m.snapshot().events.empty());
}

std::size_t count_kills(const Snapshot& s, PlayerId killer) {
  const auto kills = events_of<match_event::Kill>(s);
  return static_cast<std::size_t>(
      std::count_if(kills.begin(), kills.end(), [&](const auto& k) { return k.killer == killer; }));
}

TEST(TeamMatch, KnockedOutPlayersComeBackAfterThreeSeconds) {
  TeamMatch m = match(one_v_one(), 3);
  Navigator nav(m.map());
  auto snaps = play(m, nav, kRed, kBlue, 60 * 120,
                    [](const Snapshot& s) { return count_kills(s, kRed) > 0; });
  ASSERT_EQ(count_kills(snaps.back(), kRed), 1u);
  const auto kill = events_of<match_event::Kill>(snaps.back())[0];
  EXPECT_EQ(kill.victim, kBlue);
  const PlayerState down = m.player(kBlue).value();
  EXPECT_FALSE(down.alive);
  EXPECT_EQ(down.health, 0.0f);
  EXPECT_EQ(down.respawn_in, 3.0f);
  EXPECT_EQ(down.deaths, 1u);
  EXPECT_EQ(kill.at, down.position);
  // The killer moved up with a full magazine and a fresh draw.
  const PlayerState up = m.player(kRed).value();
  EXPECT_EQ(up.slot, 1u);
  EXPECT_EQ(up.weapon, m.chain()[1].name);
  EXPECT_EQ(up.ammo, up.magazine);
  EXPECT_TRUE(up.swapping);
  EXPECT_FALSE(up.reload_progress);

  for (int step = 1; step < 180; ++step) {
    m.step();
    const Snapshot s = m.snapshot();
    ASSERT_TRUE(events_of<match_event::Respawn>(s).empty()) << step;
    EXPECT_FALSE(s.players[1].alive);
    EXPECT_NEAR(s.players[1].respawn_in, 3.0f - static_cast<float>(step) / 60.0f, 1e-5f);
  }
  m.step();
  const Snapshot back = m.snapshot();
  ASSERT_EQ(events_of<match_event::Respawn>(back).size(), 1u);
  EXPECT_EQ(events_of<match_event::Respawn>(back)[0].player, kBlue);
  const PlayerState blue = back.players[1];
  EXPECT_TRUE(blue.alive);
  EXPECT_EQ(blue.health, 1.0f);
  EXPECT_EQ(blue.slot, 0u);
  EXPECT_EQ(blue.ammo, blue.magazine);
  EXPECT_EQ(blue.position, (Vec2{2.5f, 19.0f}));  // the first Blue spawn, free again
}

// Red kills Blue `red` times, then Blue kills Red `blue` times, then both stand still until the
// clock runs out.
TEST(TeamMatch, TheClockDecidesByKills) {
  struct Case {
    std::uint32_t red, blue;
    MatchResult result;
  };
  for (const Case c :
       {Case{1, 1, match_result::Draw{}}, Case{0, 0, match_result::Draw{}},
        Case{2, 0, match_result::Won{Team::Red}}, Case{0, 1, match_result::Won{Team::Blue}}}) {
    SCOPED_TRACE(testing::Message() << c.red << " to " << c.blue);
    TeamMatch m = match(one_v_one(), 5, MatchSettings{.match_time = 90.0f});
    Navigator nav(m.map());
    std::uint32_t red = 0, blue = 0;
    std::uint64_t steps = 0;
    std::optional<Snapshot> last;
    for (; !m.result() && steps < 60 * 100; ++steps) {
      if (red < c.red) {
        m.control(kRed, hunt(m, nav, kRed, kBlue, steps));
        m.control(kBlue, aiming(m.player(kBlue)->position));
      } else if (blue < c.blue) {
        m.control(kRed, aiming(m.player(kRed)->position));
        m.control(kBlue, hunt(m, nav, kBlue, kRed, steps));
      } else {
        m.control(kRed, {});
        m.control(kBlue, {});
      }
      m.step();
      last = m.snapshot();
      red += static_cast<std::uint32_t>(count_kills(*last, kRed));
      blue += static_cast<std::uint32_t>(count_kills(*last, kBlue));
    }
    ASSERT_TRUE(m.result());
    EXPECT_EQ(steps, 90u * 60u);
    EXPECT_EQ(*m.result(), c.result);
    EXPECT_EQ(last->red_kills, c.red);
    EXPECT_EQ(last->blue_kills, c.blue);
    EXPECT_EQ(last->time_left, 0.0f);
    EXPECT_EQ(last->events.back(), MatchEvent{match_event::Over{c.result}});
  }
}

TEST(TeamMatch, AssistsAndBestStreak) {
  constexpr PlayerId kAnn = 1, kBea = 2, kCal = 3;
  TeamMatch m =
      match({{kAnn, "ann", Team::Red}, {kBea, "bea", Team::Red}, {kCal, "cal", Team::Blue}}, 9);
  Navigator nav(m.map());
  std::uint64_t step = 0;
  // Runs until `done` holds for a snapshot; `who` hunts `prey`, everybody else stands.
  const auto phase = [&](PlayerId who, PlayerId prey, auto done, bool shoot = true) {
    for (const std::uint64_t end = step + 60 * 120; step < end; ++step) {
      for (const PlayerId id : {kAnn, kBea, kCal}) {
        m.control(
            id, id == who ? hunt(m, nav, who, prey, step, shoot) : aiming(m.player(id)->position));
      }
      m.step();
      if (done(m.snapshot())) return;
    }
    FAIL() << "the phase did not end";
  };
  const auto kill_by = [](PlayerId killer) {
    return [=](const Snapshot& s) { return count_kills(s, killer) > 0; };
  };
  const auto hit_by = [](PlayerId by) {
    return [=](const Snapshot& s) {
      const auto hits = events_of<match_event::Hit>(s);
      return std::any_of(hits.begin(), hits.end(), [&](const auto& h) { return h.by == by; });
    };
  };
  const auto idle = [&](int steps) {
    phase(
        kAnn, kCal, [&, left = steps](const Snapshot&) mutable { return --left == 0; }, false);
  };

  const auto near = [&](PlayerId who, PlayerId prey) {
    return [&, who, prey](const Snapshot&) {
      return length(m.player(who)->position - m.player(prey)->position) < 12.5f;
    };
  };
  phase(kBea, kCal, near(kBea, kCal), false);  // Bea comes close first, so the kill is quick
  phase(kAnn, kCal, hit_by(kAnn));
  idle(60);  // let Ann's last rounds land or fly off
  ASSERT_TRUE(m.player(kCal)->alive);
  phase(kBea, kCal, kill_by(kBea));
  EXPECT_EQ(m.player(kAnn)->assists, 1u);
  EXPECT_EQ(m.player(kBea)->assists, 0u);  // the killer earns no assist of its own
  EXPECT_EQ(m.player(kAnn)->kills, 0u);

  // Damage more than 5 s before the kill earns nothing.
  phase(kAnn, kCal, hit_by(kAnn));
  idle(60 * 6);
  phase(kBea, kCal, kill_by(kBea));
  EXPECT_EQ(m.player(kAnn)->assists, 1u);
  EXPECT_EQ(m.player(kBea)->best_streak, 2u);

  // Knocked out, Bea starts a new run; her best stays.
  phase(kCal, kBea, kill_by(kCal));
  phase(kBea, kCal, kill_by(kBea));
  const PlayerState bea = m.player(kBea).value();
  EXPECT_EQ(bea.kills, 3u);
  EXPECT_EQ(bea.deaths, 1u);
  EXPECT_EQ(bea.best_streak, 2u);
  EXPECT_EQ(m.player(kCal)->best_streak, 1u);
}

TEST(TeamMatch, NoFriendlyFire) {
  constexpr PlayerId kAnn = 1, kBea = 2, kCal = 3;
  TeamMatch m =
      match({{kAnn, "ann", Team::Red}, {kBea, "bea", Team::Red}, {kCal, "cal", Team::Blue}});
  std::size_t impacts = 0;
  for (int step = 0; step < 120; ++step) {
    m.control(kAnn, aiming(m.player(kBea)->position, Trigger::Held));
    m.step();
    const Snapshot s = m.snapshot();
    EXPECT_TRUE(events_of<match_event::Hit>(s).empty());
    impacts += events_of<match_event::Impact>(s).size();
  }
  EXPECT_GT(impacts, 5u);  // the rounds flew through Bea into the wall behind her
  EXPECT_EQ(m.player(kBea)->health, 1.0f);
}

// Red walks to `post` and fires at Blue, who walks to `stand`.
std::vector<Snapshot> shoot_across(Vec2 post, Vec2 stand) {
  TeamMatch m = match(one_v_one(), 4);
  Navigator nav(m.map());
  std::vector<Snapshot> snaps;
  for (int step = 0; step < 60 * 40; ++step) {
    const Vec2 red = m.player(kRed)->position, blue = m.player(kBlue)->position;
    const bool placed = length(red - post) < 0.1f && length(blue - stand) < 0.1f;
    InputState in = length(red - post) < 0.1f ? InputState{} : walk_toward(nav, red, post);
    in.aim_at = blue;
    in.fire_pressed = in.fire_held = placed && step % 10 == 0;
    m.control(kRed, in);
    m.control(kBlue, length(blue - stand) < 0.1f ? aiming(red) : walk_toward(nav, blue, stand));
    m.step();
    if (placed) snaps.push_back(m.snapshot());
    if (snaps.size() > 60) break;
  }
  EXPECT_GT(snaps.size(), 60u) << "the players did not reach their places";
  return snaps;
}

TEST(TeamMatch, BulletsStopAtACrateButCrossAPad) {
  const MapDef map = hangar();
  const auto crosses = [&](PieceKind kind, Vec2 a, Vec2 b) {
    return std::any_of(map.pieces.begin(), map.pieces.end(), [&](const Piece& p) {
      return p.kind == kind && collision::segment_entry(p, a, b);
    });
  };
  struct Case {
    PieceKind between;
    Vec2 post, stand;
    bool hit;
  };
  for (const Case c : {Case{PieceKind::Crate, {1.5f, 9.0f}, {2.5f, 19.0f}, false},
                       Case{PieceKind::Pad, {-5.5f, 4.5f}, {5.5f, 4.5f}, true}}) {
    SCOPED_TRACE(name_of(c.between));
    ASSERT_TRUE(crosses(c.between, c.post, c.stand));
    std::size_t hits = 0, on_crate = 0;
    for (const Snapshot& s : shoot_across(c.post, c.stand)) {
      hits += events_of<match_event::Hit>(s).size();
      for (const auto& impact : events_of<match_event::Impact>(s)) {
        on_crate += crosses(PieceKind::Crate, impact.at - Vec2{0.01f, 0.01f},
                            impact.at + Vec2{0.01f, 0.01f});
      }
    }
    EXPECT_EQ(hits > 0, c.hit);
    EXPECT_EQ(on_crate > 0, !c.hit);
  }
}

TEST(TeamMatch, APlayerWhoLeaves) {
  constexpr PlayerId kAnn = 1, kBea = 2, kCal = 3;
  TeamMatch m =
      match({{kAnn, "ann", Team::Red}, {kBea, "bea", Team::Red}, {kCal, "cal", Team::Blue}});
  for (int step = 0; step < 40; ++step) {
    m.control(kAnn, aiming({-2.5f, 0.0f}, Trigger::Held));
    m.step();
  }
  EXPECT_FALSE(m.snapshot().bullets.empty());
  ASSERT_TRUE(m.remove_player(kAnn));
  EXPECT_FALSE(m.remove_player(kAnn));
  m.step();
  Snapshot s = m.snapshot();
  EXPECT_TRUE(s.bullets.empty());  // her rounds left with her
  ASSERT_EQ(s.players.size(), 2u);
  EXPECT_FALSE(m.result());  // Bea still plays for Red

  // Room for a newcomer, but not for a fifth Red or a second "cal".
  EXPECT_TRUE(m.add_player({kAnn, "ann", Team::Red}));
  EXPECT_EQ(m.add_player({kCal, "cal", Team::Red}).error(), "player id 3 is already in the match");
  for (PlayerId id = 10; id < 12; ++id) EXPECT_TRUE(m.add_player({id, "x", Team::Red}));
  EXPECT_EQ(m.add_player({12, "y", Team::Red}).error(), "team Red is full");
  const PlayerState newcomer = m.player(kAnn).value();
  EXPECT_EQ(newcomer.slot, 0u);
  EXPECT_TRUE(newcomer.alive);
  EXPECT_EQ(newcomer.position, (Vec2{-2.5f, -19.0f}));  // the first free Red spawn

  ASSERT_TRUE(m.remove_player(kCal));  // Blue is empty: Red wins at once
  EXPECT_EQ(*m.result(), MatchResult{match_result::Won{Team::Red}});
  s = m.snapshot();
  EXPECT_EQ(s.events, std::vector<MatchEvent>{match_event::Over{match_result::Won{Team::Red}}});
}

}  // namespace
}  // namespace tarvex::versus
