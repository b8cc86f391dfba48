#include "client/match/online_match.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/content/builtin.hpp"

namespace tarvex::online_match {
namespace {

constexpr PlayerId kYou = 7;

// Health, ammo and magazine are deliberately partial or unequal values, so a scene that mixed up
// two fields would fail a test. Players start alive; a test about the dead has to clear `alive`
// itself.
PlayerState player(PlayerId id, std::string name, Team team, Vec2 position = {}) {
  PlayerState p;
  p.id = id;
  p.name = std::move(name);
  p.team = team;
  p.position = position;
  p.aim = {1, 0};
  p.health = 0.75f;
  p.alive = true;
  p.weapon = "UMP45";
  p.magazine = 30;
  p.ammo = 12;
  return p;
}

// Leaves `result` unset, which means a match still in progress. Tests about the end of a match
// assign it afterwards.
Snapshot snapshot(std::vector<PlayerState> players, std::vector<MatchEvent> events = {}) {
  Snapshot s;
  s.players = std::move(players);
  s.events = std::move(events);
  return s;
}

// A match whose sounds the test may look at or leave: each receive keeps only its own.
class Match : public OnlineMatch {
 public:
  explicit Match(OnlineMatch m) : OnlineMatch(std::move(m)) {}
  using OnlineMatch::receive;
  std::vector<Cue> receive(Snapshot s, double now) {
    sounds.clear();
    return OnlineMatch::receive(std::move(s), now, sounds);
  }
  std::vector<heard::Sound> sounds;
};

Match hangar_match(Arsenal arsenal = builtin::weapons().value()) {
  return Match(OnlineMatch(kYou, builtin::map("hangar").value(), arsenal));
}

TEST(OnlineMatch, PiecesAreTheShellThenTheMapAndMeleeReachComesFromTheArsenal) {
  const MapDef map = builtin::map("hangar").value();
  Match m = hangar_match();
  ASSERT_EQ(m.pieces().size(), map.pieces.size() + 4);
  EXPECT_EQ(m.pieces()[0].at, map.shell()[0].at);
  EXPECT_EQ(m.pieces()[4].at, map.pieces[0].at);
  EXPECT_EQ(m.chain().size(), 15u);

  Arsenal longer = builtin::weapons().value();
  for (WeaponDef& w : longer.weapons) {
    if (w.mode == FireMode::Melee) w.range = 2.5f;
  }
  EXPECT_EQ(hangar_match(longer).melee_reach(), 2.5f);
  Arsenal none = longer;
  std::erase_if(none.weapons, [](const WeaponDef& w) { return w.mode == FireMode::Melee; });
  EXPECT_EQ(hangar_match(none).melee_reach(), 1.4f);
}

TEST(OnlineMatch, NoSceneOrReportUntilTheLocalPlayerIsInASnapshot) {
  Match m = hangar_match();
  EXPECT_FALSE(m.scene(0.0));
  EXPECT_FALSE(m.report());
  m.receive(snapshot({player(1, "ann", Team::Red)}), 1.0);
  EXPECT_FALSE(m.scene(1.0));
  m.receive(snapshot({player(1, "ann", Team::Red), player(kYou, "me", Team::Blue)}), 1.1);
  EXPECT_TRUE(m.scene(1.1));
  EXPECT_FALSE(m.report());  // no result yet
}

TEST(OnlineMatch, OthersAreDrawnOneSnapshotIntervalBehind) {
  Match m = hangar_match();
  m.receive(snapshot({player(kYou, "me", Team::Red, {1, 1}), player(2, "bob", Team::Blue, {0, 0})}),
            10.0);
  // A single snapshot: everybody where it says.
  auto first = m.scene(10.02);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->bodies.size(), 1u);
  EXPECT_EQ(first->bodies[0].position, (Vec2{0, 0}));

  m.receive(snapshot({player(kYou, "me", Team::Red, {3, 3}), player(2, "bob", Team::Blue, {10, -4}),
                      player(3, "cat", Team::Red, {5, 5})}),
            10.05);
  const std::pair<double, Vec2> cases[] = {
      {10.05, {0, 0}}, {10.075, {5, -2}}, {10.1, {10, -4}}, {11.0, {10, -4}}, {9.0, {0, 0}}};
  for (const auto& [now, expected] : cases) {
    auto s = m.scene(now);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->bodies.size(), 2u);
    EXPECT_NEAR(s->bodies[0].position.x, expected.x, 1e-4) << now;
    EXPECT_NEAR(s->bodies[0].position.z, expected.z, 1e-4) << now;
    EXPECT_EQ(s->bodies[1].position, (Vec2{5, 5})) << "new in the latest: no interpolation";
    // The local player is never smoothed.
    ASSERT_TRUE(s->me);
    EXPECT_EQ(s->me->position, (Vec2{3, 3}));
    EXPECT_EQ(s->eye, (Vec2{3, 3}));
  }
  const auto s = m.scene(10.075);
  EXPECT_EQ(s->bodies[0].relation, Relation::Enemy);
  EXPECT_EQ(s->bodies[1].relation, Relation::Ally);
  EXPECT_EQ(s->bodies[0].name, "bob");
  EXPECT_EQ(s->bodies[0].health, 0.75f);
  EXPECT_EQ(s->me->relation, Relation::Me);
  EXPECT_EQ(s->pieces.data(), m.pieces().data());
  EXPECT_EQ(s->half_size, m.map().size * 0.5f);
}

TEST(OnlineMatch, UnmeasurableIntervalFallsBackToAThirtiethOfASecond) {
  Match m = hangar_match();
  const double inf = std::numeric_limits<double>::infinity();
  m.receive(snapshot({player(kYou, "me", Team::Red), player(2, "bob", Team::Blue, {0, 0})}), -inf);
  m.receive(snapshot({player(kYou, "me", Team::Red), player(2, "bob", Team::Blue, {4, 0})}), 1.0);
  auto s = m.scene(1.0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->bodies[0].position, (Vec2{4, 0}));
}

TEST(OnlineMatch, TheDeadAreNotDrawnAndTheLocalPlayerSeesTheRespawnCountdown) {
  Match m = hangar_match();
  const std::pair<float, std::string> cases[] = {{2.2f, "Respawning in 3"},
                                                 {0.0f, "Respawning in 0"},
                                                 {-1.0f, "Respawning in 0"},
                                                 {std::nanf(""), "Respawning in 0"},
                                                 {1e20f, "Respawning in 4294967295"}};
  for (const auto& [seconds, text] : cases) {
    PlayerState me = player(kYou, "me", Team::Red, {2, 3});
    me.alive = false;
    me.respawn_in = seconds;
    PlayerState dead = player(2, "bob", Team::Blue);
    dead.alive = false;
    m.receive(snapshot({me, dead}), 1.0);
    auto s = m.scene(1.0);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->me);
    EXPECT_TRUE(s->bodies.empty());
    EXPECT_EQ(s->eye, (Vec2{2, 3}));
    EXPECT_EQ(s->message, text);
  }
  Snapshot over = snapshot({player(kYou, "me", Team::Red)});
  over.result = match_result::Draw{};
  m.receive(over, 2.0);
  EXPECT_EQ(m.scene(2.0)->message, std::string(kBackToRoom));
}

TEST(OnlineMatch, EventsBecomeCuesInOrder) {
  Match m = hangar_match();
  const auto cues =
      m.receive(snapshot({player(kYou, "me", Team::Red), player(2, "bob", Team::Blue)},
                         {match_event::Shot{kYou, {1, 2}, {0, 1}, Category::Sniper},
                          match_event::Shot{2, {3, 4}, {1, 0}, Category::Smg},
                          match_event::Swing{kYou, {0, 0}, {0, -1}}, match_event::Impact{{5, 5}},
                          match_event::Hit{2, kYou, {6, 6}, 25.0f, {1, 0}},
                          match_event::Hit{kYou, 2, {1, 1}, 10.0f, {0, 1}}, match_event::Respawn{2},
                          match_event::Kill{kYou, 2, {7, 7}}, match_event::NewWeapon{2, 5, "AK"},
                          match_event::NewWeapon{kYou, 3, "M4A1"}}),
                1.0);
  ASSERT_EQ(cues.size(), 8u);
  const auto& own_shot = std::get<cue::Shot>(cues[0]);
  EXPECT_TRUE(own_shot.mine);
  EXPECT_EQ(own_shot.category, Category::Sniper);
  EXPECT_EQ(own_shot.muzzle, (Vec2{1, 2}));
  EXPECT_FALSE(std::get<cue::Shot>(cues[1]).mine);
  const auto& swing = std::get<cue::Swing>(cues[2]);
  EXPECT_TRUE(swing.mine);
  EXPECT_EQ(swing.reach, m.melee_reach());
  EXPECT_EQ(std::get<cue::Impact>(cues[3]).at, (Vec2{5, 5}));
  const auto& dealt = std::get<cue::Hit>(cues[4]);
  EXPECT_TRUE(dealt.by_me && !dealt.on_me);
  EXPECT_EQ(dealt.victim, 2u);
  EXPECT_EQ(dealt.damage, 25.0f);
  const auto& taken = std::get<cue::Hit>(cues[5]);
  EXPECT_TRUE(!taken.by_me && taken.on_me);
  EXPECT_TRUE(std::get<cue::Kill>(cues[6]).by_me);
  EXPECT_EQ(std::get<cue::Notice>(cues[7]).text, "Kill!  Next: M4A1  (4/15)");
}

TEST(OnlineMatch, OverBecomesABannerFromTheLocalTeamsPointOfView) {
  struct Case {
    MatchResult result;
    bool in_snapshot;
    std::string text;
  };
  const Case cases[] = {{match_result::Won{Team::Blue}, true, "Your team wins"},
                        {match_result::Won{Team::Red}, true, "Enemy team wins"},
                        {match_result::Won{Team::Blue}, false, "Enemy team wins"},
                        {match_result::Draw{}, true, "Draw"}};
  for (const Case& k : cases) {
    Match m = hangar_match();
    std::vector<PlayerState> players{player(1, "ann", Team::Red)};
    if (k.in_snapshot) players.push_back(player(kYou, "me", Team::Blue));
    const auto cues = m.receive(snapshot(players, {match_event::Over{k.result}}), 1.0);
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(std::get<cue::Banner>(cues[0]).text, k.text);
  }
}

TEST(OnlineMatch, FeedNamesRelationsAndSomeone) {
  Match m = hangar_match();
  m.receive(snapshot({player(kYou, "me", Team::Blue), player(2, "bob", Team::Blue),
                      player(3, "cat", Team::Red)},
                     {match_event::Kill{99, kYou, {}}, match_event::Kill{2, 3, {}},
                      match_event::Kill{kYou, 98, {}}}),
            1.0);
  const auto s = m.scene(1.0);
  ASSERT_EQ(s->feed.size(), 3u);
  EXPECT_EQ(s->feed[0].killer, "someone");
  EXPECT_EQ(s->feed[0].killer_relation, Relation::Enemy);  // unknown counts as Red
  EXPECT_EQ(s->feed[0].victim, "me");
  EXPECT_EQ(s->feed[0].victim_relation, Relation::Me);
  EXPECT_EQ(s->feed[1].killer_relation, Relation::Ally);
  EXPECT_EQ(s->feed[1].victim_relation, Relation::Enemy);
  EXPECT_EQ(s->feed[2].victim, "someone");

  // On team Red, an unknown player counts as an ally; without the local player, as an enemy.
  Match red = hangar_match();
  red.receive(snapshot({player(kYou, "me", Team::Red)}, {match_event::Kill{99, kYou, {}}}), 1.0);
  EXPECT_EQ(red.scene(1.0)->feed[0].killer_relation, Relation::Ally);
  Match absent = hangar_match();
  absent.receive(snapshot({player(1, "ann", Team::Red)}, {match_event::Kill{1, 99, {}}}), 1.0);
  EXPECT_EQ(absent.feed()[0].line.killer_relation, Relation::Enemy);
}

TEST(OnlineMatch, FeedShowsTheLastFourKillsYoungerThanFiveSeconds) {
  Match m = hangar_match();
  const auto me = player(kYou, "me", Team::Red);
  m.receive(snapshot({me, player(1, "old", Team::Blue)}, {match_event::Kill{1, kYou, {}}}), 0.0);
  for (PlayerId i = 10; i < 17; ++i) {
    m.receive(snapshot({me, player(i, fmt::format("p{}", i), Team::Blue)},
                       {match_event::Kill{i, kYou, {}}}),
              1.0 + 0.1 * (i - 10));
  }
  EXPECT_EQ(m.feed().size(), 8u);  // never pruned
  auto s = m.scene(1.7);
  ASSERT_EQ(s->feed.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(s->feed[k].killer, fmt::format("p{}", 13 + k));
  // 4.9 s after the old kill it is still young; at 5.0 s it is gone.
  Match one = hangar_match();
  one.receive(snapshot({me, player(1, "a", Team::Blue)}, {match_event::Kill{1, kYou, {}}}), 2.0);
  EXPECT_EQ(one.scene(6.9)->feed.size(), 1u);
  EXPECT_TRUE(one.scene(7.0)->feed.empty());
}

TEST(OnlineMatch, HudFieldsScoreAndNextWeapon) {
  Match m = hangar_match();
  PlayerState me = player(kYou, "me", Team::Blue);
  me.slot = 3;
  me.next_weapon = "SCAR";
  me.reload_progress = 0.5f;
  me.kills = 2;
  PlayerState dead_red = player(1, "ann", Team::Red);
  dead_red.alive = false;
  dead_red.kills = 6;
  PlayerState blue = player(2, "bob", Team::Blue);
  blue.kills = 1;
  Snapshot snap = snapshot({me, dead_red, blue});
  snap.time_left = 91.5f;
  snap.red_kills = 6;
  snap.blue_kills = 3;
  snap.bullets = {{{1, 2}, {0, 1}}};
  m.receive(snap, 1.0);
  auto s = m.scene(1.0);
  ASSERT_TRUE(s && s->score);
  EXPECT_EQ(s->score->red_best, 6u);
  EXPECT_EQ(s->score->blue_best, 2u);
  EXPECT_EQ(s->score->team, Team::Blue);
  EXPECT_EQ(s->score->time_left, 91.5f);
  EXPECT_EQ(s->score->chain_length, 15u);
  EXPECT_EQ(s->slot, 3u);
  EXPECT_EQ(s->reload_progress, 0.5f);
  EXPECT_EQ(s->ammo, 12u);
  ASSERT_EQ(s->bullets.size(), 1u);
  EXPECT_EQ(s->bullets[0].position, (Vec2{1, 2}));
  ASSERT_TRUE(s->next_weapon);
  EXPECT_EQ(s->next_weapon->name, "SCAR");
  EXPECT_EQ(s->next_weapon->category, Category::AssaultRifle);
  EXPECT_FALSE(s->message);

  me.slot = 14;  // the pan: nothing comes next, whatever the server says
  m.receive(snapshot({me}), 2.0);
  EXPECT_FALSE(m.scene(2.0)->next_weapon);
  EXPECT_EQ(m.scene(2.0)->score->red_best, 0u);

  me.slot = 4294967295u;  // past the chain: the scene still points into it
  m.receive(snapshot({me}), 3.0);
  EXPECT_EQ(m.scene(3.0)->slot, 14u);
  EXPECT_FALSE(m.scene(3.0)->next_weapon);
}

TEST(OnlineMatch, ReportTitleOrderAndRows) {
  auto stats = [](PlayerState p, std::uint32_t kills, std::uint32_t deaths, std::uint32_t streak) {
    p.kills = kills;
    p.deaths = deaths;
    p.best_streak = streak;
    p.assists = 1;
    return p;
  };
  Snapshot end = snapshot(
      {stats(player(1, "zed", Team::Red), 9, 1, 4), stats(player(2, "bob", Team::Blue), 3, 2, 2),
       stats(player(kYou, "me", Team::Blue), 5, 0, 3), stats(player(4, "amy", Team::Blue), 3, 3, 0),
       stats(player(5, "abe", Team::Red), 0, 4, 0)});
  struct Case {
    MatchResult result;
    std::string title;
  };
  for (const Case& k :
       {Case{match_result::Won{Team::Blue}, "VICTORY"},
        Case{match_result::Won{Team::Red}, "DEFEAT"}, Case{match_result::Draw{}, "DRAW"}}) {
    Match m = hangar_match();
    end.result = k.result;
    m.receive(end, 1.0);
    const auto report = m.report();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->title, k.title);
    std::vector<std::string> names;
    for (const StatRow& row : report->rows) names.push_back(row.name);
    EXPECT_EQ(names, (std::vector<std::string>{"me", "amy", "bob", "zed", "abe"}));
    const auto& rows = report->rows;
    EXPECT_EQ(rows[0], (StatRow{"me", "5.00", true, 3, 5, 0, 1, Relation::Me}));
    EXPECT_EQ(rows[1].kd, "1.00");
    EXPECT_EQ(rows[1].relation, Relation::Ally);
    EXPECT_EQ(rows[2].kd, "1.50");
    EXPECT_FALSE(rows[2].streak_badge);
    EXPECT_EQ(rows[3].kd, "9.00");
    EXPECT_EQ(rows[3].relation, Relation::Enemy);
    EXPECT_EQ(rows[4].kd, "0.00");
  }
  // Without the local player there is nothing to report.
  Match m = hangar_match();
  Snapshot other = snapshot({player(1, "zed", Team::Red)});
  other.result = match_result::Draw{};
  m.receive(other, 1.0);
  EXPECT_FALSE(m.report());
}

// What one snapshot makes heard after a first one where you (Blue, at the origin) and ann (Red)
// stand still with full magazines.
TEST(OnlineMatchHeard, EventsAndStatesAskForTheirSounds) {
  const Vec2 p{2.0f, 0.0f};
  struct Case {
    const char* what;
    std::vector<MatchEvent> events;
    void (*change)(PlayerState& you, PlayerState& ann);
    std::vector<std::string_view> expected;
  };
  const auto same = [](PlayerState&, PlayerState&) {};
  const std::vector<Case> cases{
      {"ann's shot", {match_event::Shot{1, p, {1, 0}, Category::Shotgun}}, same, {"shot_shotgun"}},
      {"a swing", {match_event::Swing{1, p, {1, 0}}}, same, {"swing_pan"}},
      {"a wall struck", {match_event::Impact{p}}, same, {"bullet_impact"}},
      {"you hit ann", {match_event::Hit{1, kYou, p, 10.0f, {1, 0}}}, same, {"hit_dealt"}},
      {"ann hits you", {match_event::Hit{kYou, 1, p, 10.0f, {1, 0}}}, same, {"hit_taken"}},
      {"you kill ann", {match_event::Kill{kYou, 1, p}}, same, {"kill"}},
      {"ann kills you", {match_event::Kill{1, kYou, p}}, same, {"death"}},
      {"your next weapon", {match_event::NewWeapon{kYou, 1, "MP5"}}, same, {"new_weapon"}},
      {"your respawn", {match_event::Respawn{kYou}}, same, {"respawn"}},
      {"ann's respawn", {match_event::Respawn{1}}, same, {"respawn"}},
      {"a win", {match_event::Over{match_result::Won{Team::Blue}}}, same, {"match_win"}},
      {"a loss", {match_event::Over{match_result::Won{Team::Red}}}, same, {"match_loss"}},
      {"a draw", {match_event::Over{match_result::Draw{}}}, same, {"match_draw"}},
      {"the pan kill that wins",
       {match_event::Kill{kYou, 1, p}, match_event::Over{match_result::Won{Team::Blue}}},
       [](PlayerState& you, PlayerState&) { you.mode = FireMode::Melee; },
       {"kill", "pan_win", "match_win"}},
      {"your reload starts",
       {},
       [](PlayerState& you, PlayerState&) { you.reload_progress = 0.0f; },
       {"reload_start"}},
      {"ann sprints a stride",
       {},
       [](PlayerState&, PlayerState& ann) {
         ann.position = ann.position + Vec2{1.7f, 0.0f};
       },
       {"step_sprint"}},
  };
  for (const Case& c : cases) {
    Match m = hangar_match();
    PlayerState you = player(kYou, "me", Team::Blue);
    PlayerState ann = player(1, "ann", Team::Red, {3.0f, 0.0f});
    m.receive(snapshot({you, ann}), 1.0);
    c.change(you, ann);
    std::vector<heard::Sound> sounds;
    m.receive(snapshot({you, ann}, c.events), 1.1, sounds);
    std::vector<std::string_view> names;
    for (const heard::Sound& s : sounds) names.push_back(name_of(s.sound));
    std::ranges::sort(names);
    std::vector<std::string_view> expected = c.expected;
    std::ranges::sort(expected);
    EXPECT_EQ(names, expected) << c.what;
  }
}

// Arrival times jitter with the network; the match clock says how fast someone really went.
TEST(OnlineMatchHeard, FootstepPaceFollowsTheMatchClock) {
  struct Case {
    float clock_gap;  // seconds between the two snapshots' match clocks; 0 has no clock
    const char* expected;
  };
  for (const Case c :
       {Case{0.5f, "step_walk"}, Case{0.25f, "step_sprint"}, Case{0.0f, "step_sprint"}}) {
    Match m = hangar_match();
    PlayerState ann = player(1, "ann", Team::Red, {3.0f, 0.0f});
    Snapshot first = snapshot({player(kYou, "me", Team::Blue), ann});
    first.time_left = c.clock_gap > 0.0f ? 100.0f : 0.0f;
    m.receive(first, 1.0);
    ann.position = ann.position + Vec2{1.7f, 0.0f};
    Snapshot second = snapshot({player(kYou, "me", Team::Blue), ann});
    second.time_left = first.time_left > 0.0f ? first.time_left - c.clock_gap : 0.0f;
    std::vector<heard::Sound> sounds;
    m.receive(second, 1.1, sounds);  // by arrival, a sprint of 17 m/s
    ASSERT_EQ(sounds.size(), 1u) << c.clock_gap;
    EXPECT_EQ(name_of(sounds[0].sound), c.expected) << c.clock_gap;
  }
}

TEST(OnlineMatchHeard, AReloadEndsOnlyWhenTheSameGunIsLoaded) {
  for (const bool new_gun : {false, true}) {
    Match m = hangar_match();
    PlayerState you = player(kYou, "me", Team::Blue);
    you.reload_progress = 0.9f;
    m.receive(snapshot({you}), 1.0);
    you.reload_progress.reset();
    if (new_gun) ++you.slot;
    std::vector<heard::Sound> sounds;
    m.receive(snapshot({you}), 1.1, sounds);
    EXPECT_EQ(sounds.size(), new_gun ? 0u : 1u);
    if (!new_gun && !sounds.empty()) {
      EXPECT_EQ(sounds[0].sound, GameSound::ReloadEnd);
    }
  }
}

// Version 5: the own body and shots are predicted from the inputs as they are sent.
Match predicting_match() {
  return Match(OnlineMatch(kYou, builtin::map("hangar").value(), builtin::weapons().value(),
                           builtin::movement().value()));
}

// Somewhere on the floor with room to walk east.
const Vec2 kStart = builtin::map("hangar").value().spawns.at(0).at;

prediction::StepInput step(std::uint64_t seq, Vec2 axis, bool fire = false) {
  InputState in;
  in.move_axis = axis;
  in.aim_at = kStart + Vec2{10.0f, 0.0f};
  in.fire_held = fire;
  in.fire_pressed = fire;
  return {seq, in};
}

TEST(OnlineMatch, PredictedOwnBodyIsTheEyeAndMovesBeforeTheServerSaysSo) {
  Match m = predicting_match();
  ASSERT_TRUE(m.predicting());
  PlayerState me = player(kYou, "you", Team::Red, kStart);
  me.aim = {0.0f, 1.0f};
  const PlayerState ann = player(1, "ann", Team::Blue, kStart + Vec2{-6.0f, 6.0f});
  m.receive(snapshot({me, ann}), 0.0);
  const InputState east = step(0, {1.0f, 0.0f}).input;
  m.sent(step(0, {1.0f, 0.0f}));
  m.sent(step(1, {1.0f, 0.0f}));
  EXPECT_TRUE(m.predict(0.03, east, 0.0f, m.sounds).empty());
  auto s = m.scene(0.03);
  ASSERT_TRUE(s && s->me);
  EXPECT_GT(s->eye.x - kStart.x, 0.05f);  // two steps' walk, with no snapshot since
  EXPECT_EQ(s->me->position, s->eye);
  EXPECT_GT(s->me->aim.x, 0.99f);  // toward the aim at once, not the snapshot's
  // The server agrees: where input 0 took it, input 1 replayed from there is what was drawn.
  const Vec2 after_two = m.own()->predictor().predicted().value().position;
  me.position = kStart + (after_two - kStart) * 0.5f;
  me.input_seq = 0;
  m.receive(snapshot({me, ann}), 0.04);
  m.predict(0.04, east, 0.0f, m.sounds);
  const auto* own = m.own();
  ASSERT_NE(own, nullptr);
  const std::optional<prediction::Drawn> drawn = own->drawn();
  ASSERT_TRUE(drawn.has_value() && drawn->correction.has_value());
  EXPECT_LT(length(*drawn->correction), 1e-4f);
  EXPECT_EQ(m.own()->predictor().unacknowledged(), 1u);

  // Down: the snapshot's word, as without prediction.
  me.alive = false;
  me.position = {3.0f, 3.0f};
  m.receive(snapshot({me}), 0.1);
  m.predict(0.1, east, 0.0f, m.sounds);
  s = m.scene(0.1);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->me);
  EXPECT_EQ(s->eye, (Vec2{3.0f, 3.0f}));
}

TEST(OnlineMatch, OwnShotShowsAtOnceAndTheServersWordForItRepeatsNothing) {
  Match m = predicting_match();
  const PlayerState me = player(kYou, "you", Team::Red, kStart);
  m.receive(snapshot({me}), 0.0);
  m.predict(0.0, {}, 0.0f, m.sounds);
  m.sent(step(0, {}, true));
  const auto cues = m.predict(0.02, step(0, {}, true).input, 0.0f, m.sounds);
  ASSERT_EQ(cues.size(), 1u);
  const auto* shot = std::get_if<cue::Shot>(&cues[0]);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(shot->mine);
  EXPECT_FALSE(m.sounds.empty());                            // heard at once too
  EXPECT_TRUE(m.predict(0.03, {}, 0.0f, m.sounds).empty());  // once

  // The server's shot of input 0 was shown; one it fired on a repeated step (no seq) was not,
  // and nor was another player's.
  PlayerState acknowledged = me;
  acknowledged.input_seq = 0;
  const auto heard =
      m.receive(snapshot({acknowledged}, {match_event::Shot{kYou, {}, {1, 0}, Category::Smg, 0},
                                          match_event::Shot{kYou, {}, {1, 0}, Category::Smg},
                                          match_event::Shot{1, {}, {1, 0}, Category::Smg, 0}}),
                0.2);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_TRUE(std::get<cue::Shot>(heard[0]).mine);
  EXPECT_FALSE(std::get<cue::Shot>(heard[1]).mine);
}

}  // namespace
}  // namespace tarvex::online_match
