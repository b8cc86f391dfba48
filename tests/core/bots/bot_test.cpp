// The brain on its own: what it may fire at, and that its navigation gets around the map.
#include "core/bots/bot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/content/builtin.hpp"
#include "core/rules/sight.hpp"

namespace tarvex::bot {
namespace {

WeaponDef gun_named(std::string_view name) {
  const Arsenal arsenal = builtin::weapons().value();
  return *std::ranges::find(arsenal.weapons, name, &WeaponDef::name);
}

// A bare floor with a crate and a wall, both on the line x = 0.
MapDef yard() {
  MapDef map;
  map.name = "yard";
  map.size = {60.0f, 30.0f};
  map.pieces = {{PieceKind::Crate, {0.0f, 0.0f}, {1.2f, 1.2f}},
                {PieceKind::Wall, {0.0f, 8.0f}, {0.4f, 6.0f}},
                {PieceKind::Cabin, {0.0f, -8.0f}, {2.0f, 2.0f}}};
  return map;
}

PlayerState player(PlayerId id, Team team, Vec2 at) {
  PlayerState p;
  p.id = id;
  p.team = team;
  p.position = at;
  p.aim = {1.0f, 0.0f};
  p.health = 1.0f;
  p.alive = true;
  return p;
}

struct Fired {
  bool ever = false;
  std::optional<float> first;  // seconds until the first shot
};

// Runs a bot for `seconds` at `me` against an enemy standing at `enemy`; neither moves, whatever
// the bot's legs ask for, so the case stays as set up.
Fired watch(const std::shared_ptr<const nav::Nav>& nav, const WeaponDef& gun, Vec2 me, Vec2 enemy,
            float seconds, Skill skill = Skill::Normal) {
  Brain brain(nav, skill, 3);
  PlayerState self = player(1, Team::Red, me);
  self.ammo = self.magazine = gun.magazine;
  std::vector<PlayerState> everyone{self, player(2, Team::Blue, enemy)};
  Fired fired;
  for (int step = 0; step < static_cast<int>(seconds * 60.0f); ++step) {
    const InputState in = brain.think({self, gun, everyone, 1.0f / 60.0f});
    if (in.fire_held || in.fire_pressed) {
      fired.ever = true;
      if (!fired.first) fired.first = static_cast<float>(step) / 60.0f;
    }
  }
  return fired;
}

TEST(Brain, FiresOnlyAtWhatItCanSeeWithinReach) {
  const auto nav = nav::Nav::build(yard());
  struct Case {
    std::string what;
    std::string gun;
    Vec2 me, enemy;
    bool fires;
  };
  const Case cases[] = {
      {"behind the crate", "UMP45", {-6.0f, 0.0f}, {3.0f, 0.0f}, false},
      {"behind the wall", "SKS", {-4.0f, 8.0f}, {4.0f, 8.0f}, false},
      {"behind the wall, close", "UMP45", {-0.6f, 8.0f}, {0.6f, 8.0f}, false},
      {"behind a cabin, which hides nothing", "UMP45", {-4.0f, -8.0f}, {4.0f, -8.0f}, true},
      {"in the open at 3 m", "UMP45", {-5.0f, 4.0f}, {-2.0f, 4.0f}, true},
      {"in the open at 12 m", "UMP45", {-20.0f, 4.0f}, {-8.0f, 4.0f}, true},
      {"in the open at 20 m, semi-automatic", "SKS", {-25.0f, -4.0f}, {-5.0f, -4.0f}, true},
      {"in the open at 28 m, beyond an SMG's useful range",
       "UMP45",
       {-28.0f, 12.0f},
       {0.0f, 12.0f},
       false},
      {"in the open at 12 m, beyond a shotgun's", "S686", {-20.0f, 4.0f}, {-8.0f, 4.0f}, false},
      {"a pan at 1.2 m", "Pan", {-5.0f, 4.0f}, {-3.8f, 4.0f}, true},
      {"a pan at 6 m", "Pan", {-20.0f, 4.0f}, {-14.0f, 4.0f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WeaponDef gun = gun_named(c.gun);
    const Fired fired = watch(nav, gun, c.me, c.enemy, 2.0f);
    EXPECT_EQ(fired.ever, c.fires);
    if (c.fires && fired.first) {
      EXPECT_GE(*fired.first, 0.29f) << "fired before a human could react";
    }
  }
}

TEST(Brain, ReactsAfterAHumanDelayThatSkillShortens) {
  const auto nav = nav::Nav::build(yard());
  const WeaponDef gun = gun_named("UMP45");
  float last = 1.0f;
  for (const Skill skill : {Skill::Easy, Skill::Normal, Skill::Hard}) {
    SCOPED_TRACE(std::string(name_of(skill)));
    const Fired fired = watch(nav, gun, {-5.0f, 4.0f}, {3.0f, 4.0f}, 2.0f, skill);
    ASSERT_TRUE(fired.first);
    EXPECT_GE(*fired.first, 0.15f);
    EXPECT_LT(*fired.first, last);
    last = *fired.first;
  }
}

TEST(Brain, NeverFiresAtAnEnemyGoneFromSightForHalfASecond) {
  const auto nav = nav::Nav::build(yard());
  const WeaponDef gun = gun_named("UMP45");
  Brain brain(nav, Skill::Hard, 9);
  PlayerState self = player(1, Team::Red, {-6.0f, 0.0f});
  self.ammo = self.magazine = gun.magazine;
  std::vector<PlayerState> everyone{self, player(2, Team::Blue, {3.0f, 3.0f})};
  bool fired_in_sight = false;
  for (int step = 0; step < 240; ++step) {
    // In the open for two seconds, then behind the crate for two more.
    everyone[1].position = step < 120 ? Vec2{3.0f, 3.0f} : Vec2{3.0f, 0.0f};
    self.position = everyone[0].position;  // the brain's legs are ignored: it stays put
    const InputState in = brain.think({self, gun, everyone, 1.0f / 60.0f});
    const bool fires = in.fire_held || in.fire_pressed;
    if (step < 120) fired_in_sight = fired_in_sight || fires;
    if (step >= 120 + 31) {
      EXPECT_FALSE(fires) << "step " << step;
    }
  }
  EXPECT_TRUE(fired_in_sight);
}

TEST(Brain, WhatItCannotSeeChangesNothing) {
  // Two runs alike but for where an enemy behind the wall stands: the same controls, step
  // for step, while a visible enemy is fought in both.
  const auto nav = nav::Nav::build(yard());
  const WeaponDef gun = gun_named("UMP45");
  const auto run = [&](Vec2 hidden) {
    Brain brain(nav, Skill::Normal, 5);
    PlayerState self = player(1, Team::Red, {-4.0f, 8.0f});
    self.ammo = self.magazine = gun.magazine;
    const std::vector<PlayerState> everyone{self, player(2, Team::Blue, hidden),
                                            player(3, Team::Blue, {-4.0f, 13.0f})};
    std::vector<InputState> out;
    for (int step = 0; step < 180; ++step) {
      out.push_back(brain.think({self, gun, everyone, 1.0f / 60.0f}));
    }
    return out;
  };
  const auto a = run({3.0f, 8.0f});
  EXPECT_EQ(a, run({5.0f, 6.0f}));
  EXPECT_TRUE(std::ranges::any_of(a, [](const InputState& in) { return in.fire_held; }));
}

TEST(Brain, ReloadsWhenEmptyOrWhenNothingIsInSight) {
  const auto nav = nav::Nav::build(yard());
  const WeaponDef gun = gun_named("UMP45");
  struct Case {
    std::string what;
    std::uint32_t ammo;
    Vec2 enemy;
    bool reloads;
  };
  const Case cases[] = {
      {"empty, enemy in sight", 0, {-2.0f, 4.0f}, true},
      {"half full, enemy in sight", 15, {-2.0f, 4.0f}, false},
      {"half full, nobody in sight", 15, {8.0f, 0.0f}, true},
      {"full, nobody in sight", 30, {8.0f, 0.0f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Brain brain(nav, Skill::Normal, 1);
    PlayerState self = player(1, Team::Red, {-5.0f, 0.5f});
    self.ammo = c.ammo;
    self.magazine = gun.magazine;
    const std::vector<PlayerState> everyone{self, player(2, Team::Blue, c.enemy)};
    bool reloaded = false;
    for (int step = 0; step < 120; ++step) {
      reloaded = brain.think({self, gun, everyone, 1.0f / 60.0f}).reload || reloaded;
    }
    EXPECT_EQ(reloaded, c.reloads);
  }
}

TEST(Nav, FindsTheWayAroundTheWall) {
  const auto nav = nav::Nav::build(yard());
  EXPECT_FALSE(nav->sees({-1.0f, 8.0f}, {1.0f, 8.0f}));
  EXPECT_TRUE(nav->sees({-1.0f, -8.0f}, {1.0f, -8.0f}));  // the cabin
  // A walker following the way from one side of the wall to the other gets there.
  Vec2 at{-1.0f, 8.0f};
  const Vec2 goal{1.0f, 8.0f};
  for (int i = 0; i < 400 && length(goal - at) > 0.3f; ++i) at += nav->way(at, goal) * 0.1f;
  EXPECT_LT(length(goal - at), 0.3f);
  EXPECT_EQ(nav->way(goal, goal), (Vec2{}));
  EXPECT_GT(nav->waypoint_count(), 100u);
}

TEST(Skill, NamedAsOnTheCommandLine) {
  EXPECT_EQ(skill_named("easy"), Skill::Easy);
  EXPECT_EQ(skill_named("hard"), Skill::Hard);
  EXPECT_EQ(name_of(Skill::Normal), "normal");
  EXPECT_EQ(skill_named("Hard"), std::nullopt);
  EXPECT_EQ(skill_named(""), std::nullopt);
}

}  // namespace
}  // namespace tarvex::bot
