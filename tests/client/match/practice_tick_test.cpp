#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "client/match/practice_tick.hpp"
#include "client/match/scene.hpp"
#include "core/content/builtin.hpp"
#include "core/rules/sight.hpp"

namespace tarvex {
namespace {

using practice::Enter;

// A melee weapon gets no magazine and no reload time, which matches the rule that it uses no
// ammunition. The 0.1 s interval and 2.0 s reload are the basis for the frame counts in the tests
// below.
WeaponDef test_gun(FireMode mode) {
  WeaponDef g;
  g.name = "Test";
  g.category = mode == FireMode::Melee ? Category::Melee : Category::Smg;
  g.mode = mode;
  g.damage = 10.0f;
  g.interval = 0.1f;
  g.magazine = mode == FireMode::Melee ? 0 : 30;
  g.reload = mode == FireMode::Melee ? 0.0f : 2.0f;
  g.range = mode == FireMode::Melee ? 1.4f : 30.0f;
  return g;
}

// An open floor, the player at the origin facing south, holding `gun`, ready to fire.
world::World range_world(const WeaponDef& gun, std::vector<Vec2> targets = {}) {
  MapDef map;
  map.name = "Range";
  map.size = {60, 60};
  map.spawns = {{Team::Red, {0, 0}}, {Team::Blue, {0, 20}}};
  map.targets = std::move(targets);
  Rng rng(11);
  world::World w = world::World::create(std::move(map), builtin::weapons().value(),
                                        builtin::movement().value(), rng);
  // The gun is replaced after creation, so `chain` still holds the weapons that were dealt. Ammo
  // has to be set along with it, and the draw time cleared, or the first ticks would not fire.
  w.gun = gun;
  w.ammo = gun.magazine;
  w.swap_left = 0.0f;
  return w;
}

// Sets only the held state, which is enough for automatic and melee weapons. A semi-automatic
// weapon also needs the press that `pressed` adds.
InputState held(bool fire = true) {
  InputState in;
  in.aim_at = {0, 10};
  in.fire_held = fire;
  return in;
}

InputState pressed() {
  InputState in = held();
  in.fire_pressed = true;
  return in;
}

// Counts events of one type from the latest tick only, since a tick does not keep those of the
// tick before.
template <typename E>
std::size_t count(const world::World& w) {
  return static_cast<std::size_t>(
      std::count_if(w.events.begin(), w.events.end(),
                    [](const world::Event& e) { return std::holds_alternative<E>(e); }));
}

struct Session {
  explicit Session(world::World w) : world(std::move(w)) {}
  world::World world;
  Effects effects;
  Rng rng{3};
  heard::Stride stride;
  std::vector<heard::Sound> sounds;
  void tick(const InputState& in, float dt, Enter enter = Enter::NotPressed) {
    sounds.clear();
    practice::tick(world, effects, in, dt, enter, rng, stride, sounds);
  }
};

TEST(PracticeTick, ShotgunPelletsSpreadWithinTheirAngle) {
  WeaponDef shotgun = test_gun(FireMode::Semi);
  shotgun.category = Category::Shotgun;
  shotgun.pellets = 9;
  shotgun.spread_deg = 8.0f;
  Session s{range_world(shotgun)};
  s.tick(pressed(), 0.016f);
  ASSERT_EQ(count<world::event::Shot>(s.world), 1u);
  const auto& shot = std::get<world::event::Shot>(s.world.events[0]);
  EXPECT_EQ(shot.category, Category::Shotgun);
  EXPECT_NEAR(shot.muzzle.z, 0.8f, 1e-6f);
  EXPECT_EQ(shot.direction, (Vec2{0, 1}));
  // One trigger pull is one `Shot` event but nine bullets.
  ASSERT_EQ(s.world.bullets.size(), 9u);
  float widest = 0.0f;
  for (const Bullet& b : s.world.bullets) {
    EXPECT_EQ(b.position, s.world.position);  // from the centre, not the muzzle
    EXPECT_EQ(b.damage, 10.0f);
    // The range is still whole and the position still the player's, because a bullet does not move
    // in the tick that fires it.
    EXPECT_EQ(b.range_left, 30.0f);
    EXPECT_NEAR(length(b.direction), 1.0f, 1e-6f);
    // The player faces +z, so passing x before z makes straight ahead angle 0 and the result the
    // pellet's deviation from the aim.
    const float angle = std::atan2(b.direction.x, b.direction.z) * 180.0f / 3.14159265f;
    EXPECT_LE(std::fabs(angle), 8.0f + 1e-4f);
    widest = std::max(widest, std::fabs(angle));
  }
  EXPECT_GT(widest, 1.0f);  // they do stray
  EXPECT_EQ(s.effects.flashes.size(), 1u);
  // The kick starts at 0.2 and already decays within the firing tick: 0.2 * (1 - 18 * 0.016) is
  // about 0.142. Effects are therefore aged after the shot is handled.
  EXPECT_EQ(s.effects.gun_kick, 0.2f * (1.0f - 18.0f * 0.016f));

  // No spread: every pellet flies straight along the facing.
  shotgun.spread_deg = 0.0f;
  Session straight{range_world(shotgun)};
  straight.tick(pressed(), 0.016f);
  for (const Bullet& b : straight.world.bullets) EXPECT_EQ(b.direction, (Vec2{0, 1}));
}

TEST(PracticeTick, AutoBacklogAfterAReload) {
  Session s{range_world(test_gun(FireMode::Auto))};
  s.world.ammo = 0;
  s.tick(held(), 0.1f);  // empty: the reload starts, nothing fires
  ASSERT_TRUE(s.world.reload_left);
  EXPECT_EQ(count<world::event::Shot>(s.world), 0u);
  std::size_t frames = 0;
  // The limit of 40 frames stops the test from hanging if the reload never ends; 2.0 s should take
  // about 20.
  while (s.world.reload_left && frames < 40) {
    s.tick(held(), 0.1f);
    ++frames;
    if (s.world.reload_left) {
      EXPECT_EQ(count<world::event::Shot>(s.world), 0u);
    }
  }
  // The frame that finishes the reload makes up for the whole time the trigger was held.
  const std::size_t burst = count<world::event::Shot>(s.world);
  // While the trigger is held the cooldown keeps sinking, to about -2.0 s by the end of the
  // reload. At 0.1 s a round that pays for roughly 21 rounds. The bounds leave room for rounding
  // in the repeated 0.1 s steps, and the 30-round magazine is not the limit.
  EXPECT_GE(burst, 20u);
  EXPECT_LE(burst, 23u);
  EXPECT_EQ(s.world.ammo, 30u - burst);
  EXPECT_GT(s.world.cooldown, 0.0f);
  // Then the normal rate: one round per interval.
  s.tick(held(), 0.1f);
  EXPECT_EQ(count<world::event::Shot>(s.world), 1u);

  // Letting go forgives a sunk cooldown.
  s.world.cooldown = -0.5f;
  s.tick(held(false), 0.01f);
  EXPECT_EQ(s.world.cooldown, 0.0f);
}

TEST(PracticeTick, LastRoundStartsTheReloadInTheSameFrame) {
  Session s{range_world(test_gun(FireMode::Auto))};
  s.world.ammo = 1;
  s.tick(held(), 0.016f);
  EXPECT_EQ(count<world::event::Shot>(s.world), 1u);
  EXPECT_EQ(s.world.ammo, 0u);
  ASSERT_TRUE(s.world.reload_left);
  // The full 2.0 s remain, so a reload does not lose time in the frame that starts it.
  EXPECT_EQ(*s.world.reload_left, 2.0f);
  // A magazine emptied within one frame's backlog also reloads at once.
  Session burst{range_world(test_gun(FireMode::Auto))};
  burst.world.ammo = 3;
  // A debt of 1.0 s would pay for about ten rounds, but only three are loaded. The burst has to
  // stop when the magazine is empty.
  burst.world.cooldown = -1.0f;
  burst.tick(held(), 0.016f);
  EXPECT_EQ(count<world::event::Shot>(burst.world), 3u);
  EXPECT_TRUE(burst.world.reload_left);
}

TEST(PracticeTick, ReloadKey) {
  InputState r = held(false);
  r.reload = true;
  Session full{range_world(test_gun(FireMode::Auto))};
  full.tick(r, 0.016f);
  EXPECT_FALSE(full.world.reload_left);  // a full magazine has nothing to reload

  Session pan{range_world(test_gun(FireMode::Melee))};
  pan.tick(r, 0.016f);
  EXPECT_FALSE(pan.world.reload_left);

  Session part{range_world(test_gun(FireMode::Auto))};
  part.world.ammo = 10;
  // Trigger and reload key are held in the same frame, and the reload wins.
  r.fire_held = true;
  part.tick(r, 0.016f);
  ASSERT_TRUE(part.world.reload_left);
  EXPECT_EQ(count<world::event::Shot>(part.world), 0u);  // that frame is not ready
  // The frame that started the reload took nothing off it. These 124 ticks cover 1.984 s, so one
  // more of 0.016 s is needed to reach 2.0 s.
  for (int i = 0; i < 124; ++i) part.tick(held(false), 0.016f);
  ASSERT_TRUE(part.world.reload_left);
  part.tick(held(false), 0.016f);  // 2.0 s have passed
  EXPECT_FALSE(part.world.reload_left);
  EXPECT_EQ(part.world.ammo, 30u);
}

TEST(PracticeTick, SemiFiresOncePerPress) {
  Session s{range_world(test_gun(FireMode::Semi))};
  s.tick(pressed(), 0.016f);
  EXPECT_EQ(count<world::event::Shot>(s.world), 1u);
  s.tick(held(), 0.016f);  // held, not pressed
  EXPECT_EQ(count<world::event::Shot>(s.world), 0u);
  s.tick(pressed(), 0.016f);  // the cooldown is still running: this press is lost
  EXPECT_EQ(count<world::event::Shot>(s.world), 0u);
  // Two ticks have taken 0.032 s off the 0.1 s cooldown. Five more bring that to 0.112 s, so the
  // next press fires.
  for (int i = 0; i < 5; ++i) s.tick(held(false), 0.016f);
  s.tick(pressed(), 0.016f);
  EXPECT_EQ(count<world::event::Shot>(s.world), 1u);
  EXPECT_EQ(s.world.ammo, 28u);
}

TEST(PracticeTick, NothingFiresWhileDrawing) {
  WeaponDef gun = test_gun(FireMode::Auto);
  // With 0.15 s the cooldown goes from -0.1 to +0.05 after the third round, well clear of 0. The
  // usual 0.1 s would land on 0, where rounding could decide whether one more round fires.
  gun.interval = 0.15f;
  Session s{range_world(gun)};
  s.world.swap_left = 0.4f;
  // 24 ticks cover 0.384 s of the 0.4 s draw, and the tick after the loop completes it.
  for (int i = 0; i < 24; ++i) {
    s.tick(held(), 0.016f);
    EXPECT_EQ(count<world::event::Shot>(s.world), 0u) << i;
  }
  s.tick(held(), 0.016f);
  EXPECT_EQ(s.world.swap_left, 0.0f);
  // 0.4 s of held trigger made up: rounds at -0.4, -0.25 and -0.1 s of cooldown.
  EXPECT_EQ(count<world::event::Shot>(s.world), 3u);
}

TEST(PracticeTick, MeleeSwingsHitAndCue) {
  // The target stands 1.2 away, inside the weapon's reach of 1.4.
  Session s{range_world(test_gun(FireMode::Melee), {{0, 1.2f}})};
  s.tick(held(), 0.016f);
  // The swing is recorded before the hit it causes, and both happen in the same tick; no bullet
  // has to travel.
  ASSERT_EQ(s.world.events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<world::event::Swing>(s.world.events[0]));
  EXPECT_EQ(std::get<world::event::Hit>(s.world.events[1]).target, 0u);
  EXPECT_EQ(s.world.targets[0].health, 90.0f);
  ASSERT_EQ(s.effects.swings.size(), 1u);
  EXPECT_EQ(s.effects.swings[0].reach, 1.4f);
  EXPECT_TRUE(s.effects.swings[0].mine);
  ASSERT_EQ(s.effects.damage_numbers.size(), 1u);
  EXPECT_EQ(s.effects.damage_numbers[0].id, 0u);
  // The marker is set to 0.15 s and then aged by the same tick, so one frame is already gone.
  EXPECT_EQ(s.effects.hit_marker, 0.15f - 0.016f);
  EXPECT_EQ(s.world.ammo, 0u);
  EXPECT_FALSE(s.world.reload_left);  // melee never reloads
}

TEST(PracticeTick, TargetsComeBackAndHeal) {
  Session s{range_world(test_gun(FireMode::Auto), {{10, 10}, {-10, 10}})};
  s.world.targets[0].health = 0.0f;
  s.world.targets[0].respawn_in = 3.0f;
  s.world.targets[1].health = 40.0f;
  // Steps of 0.25 s are exact in binary, so the timers meet their limits on the expected tick.
  // Eleven steps make 2.75 s, just short of the 3.0 s respawn.
  for (int i = 0; i < 11; ++i) s.tick(held(false), 0.25f);
  EXPECT_EQ(s.world.targets[0].health, 0.0f);
  s.tick(held(false), 0.25f);  // 3.0 s
  EXPECT_EQ(s.world.targets[0].health, 100.0f);
  EXPECT_EQ(s.world.targets[0].since_hit, 0.0f);

  // 40 of 100 starts healing at 5.0 s and is full 4.5 s later.
  EXPECT_EQ(s.world.targets[1].health, 40.0f);
  for (int i = 0; i < 8; ++i) s.tick(held(false), 0.25f);  // 5.0 s
  // Healing runs at 100 / 7.5, about 13.3 health a second, and the tick that reaches 5.0 s already
  // heals 3.33. By 9.0 s, 17 healing ticks have added 56.7, giving 96.7; the next one reaches 100,
  // where it stops.
  EXPECT_NEAR(s.world.targets[1].health, 40.0f + 100.0f / 7.5f * 0.25f, 1e-4f);
  for (int i = 0; i < 16; ++i) s.tick(held(false), 0.25f);  // 9.0 s
  EXPECT_LT(s.world.targets[1].health, 100.0f);
  for (int i = 0; i < 2; ++i) s.tick(held(false), 0.25f);  // 9.5 s
  EXPECT_EQ(s.world.targets[1].health, 100.0f);
}

TEST(PracticeTick, KillCuesNameTheNextWeapon) {
  Session s{range_world(test_gun(FireMode::Auto), {{0, 3}})};
  // More than a target's full health of 100, so a single bullet kills.
  s.world.gun.damage = 150.0f;
  s.tick(held(), 0.016f);
  // The bullet stays at the player in the tick that fires it, so a second tick is needed to cover
  // the distance of 3.
  s.tick(held(false), 0.05f);  // the bullet arrives
  ASSERT_EQ(s.world.slot, 1u);
  ASSERT_TRUE(s.effects.banner);
  EXPECT_EQ(*s.effects.banner, "Kill!  Next: " + s.world.chain[1].name + "  (2/" +
                                   std::to_string(s.world.chain.size()) + ")");
  EXPECT_EQ(s.effects.kill_marker, 0.35f - 0.05f);
}

TEST(PracticeTick, EnterRestartsOnlyAWonMatch) {
  Session s{range_world(test_gun(FireMode::Auto), {{10, 10}})};
  s.tick(held(false), 0.5f, Enter::Pressed);  // not won yet: nothing happens
  const auto first_chain = s.world.chain;
  // A restart would begin drawing the first weapon, so a draw time still at 0 shows that Enter was
  // ignored.
  EXPECT_EQ(s.world.swap_left, 0.0f);

  s.world.won = true;
  s.world.slot = 14;
  s.world.position = {5, 5};
  s.world.targets[0].health = 0.0f;
  s.effects.banner = "PAN KILL!  You win";
  // The banner would not run out by itself for a very long time, so if it is gone afterwards the
  // restart removed it.
  s.effects.banner_time = 1e30f;
  // A step of zero length lets the restart happen without movement or timers changing the values
  // checked below.
  s.tick(held(false), 0.0f, Enter::Pressed);
  EXPECT_FALSE(s.world.won);
  EXPECT_EQ(s.world.slot, 0u);
  EXPECT_EQ(s.world.position, (Vec2{0, 0}));
  EXPECT_EQ(s.world.targets[0].health, 100.0f);
  EXPECT_EQ(s.world.map.name, "Range");
  EXPECT_FALSE(s.effects.banner);
  bool rerolled = false;
  // A new chain may repeat some weapons in the same place, so one differing slot is enough. The
  // fixed seeds make the outcome the same on each run.
  for (std::size_t i = 0; i < first_chain.size(); ++i) {
    rerolled = rerolled || first_chain[i].name != s.world.chain[i].name;
  }
  EXPECT_TRUE(rerolled);
}

// A scripted player walks to a spot in front of the target by the Red base and aims at
// the nearest standing target it can see, pulling the trigger every other frame, until the
// pan kill. Everything goes through the tick.
TEST(PracticeTick, ScriptedPlayerWinsOnTheHangar) {
  Rng rng(2024);
  world::World w = world::World::create(builtin::map("hangar").value(), builtin::weapons().value(),
                                        builtin::movement().value(), rng);
  Effects fx;
  const Vec2 post{0.0f, -17.2f};
  const float dt = 1.0f / 60.0f;
  bool saw_won_event = false;
  heard::Stride stride;
  std::vector<heard::Sound> sounds;
  std::size_t frame = 0;
  for (; frame < 60 * 240 && !w.won; ++frame) {
    sounds.clear();
    InputState in;
    const Vec2 to_post = post - w.position;
    if (length(to_post) > 0.05f) {
      const Vec2 dir = to_post / length(to_post);
      in.move_axis = {dir.x, -dir.z};  // the second axis points north
    }
    const world::Target* aim = nullptr;
    for (const world::Target& t : w.targets) {
      if (!t.standing() || !sight::can_see(w.pieces, w.position, t.position)) continue;
      if (!aim || length(t.position - w.position) < length(aim->position - w.position)) aim = &t;
    }
    in.aim_at = aim ? aim->position : Vec2{0.0f, -16.0f};
    in.fire_held = aim != nullptr && length(to_post) < 0.5f;
    in.fire_pressed = in.fire_held && frame % 2 == 0;
    practice::tick(w, fx, in, dt, Enter::NotPressed, rng, stride, sounds);
    saw_won_event = saw_won_event || count<world::event::Won>(w) > 0;
  }
  ASSERT_TRUE(w.won) << "stuck on slot " << w.slot << " (" << w.gun.name << ")";
  EXPECT_TRUE(saw_won_event);
  EXPECT_EQ(w.slot, 14u);
  EXPECT_EQ(w.gun.name, "Pan");
  ASSERT_TRUE(fx.banner);
  EXPECT_EQ(*fx.banner, "PAN KILL!  You win");
  EXPECT_EQ(scene::practice(w).message, "Press Enter to play again");

  // The match keeps running after the win, and Enter starts a new one.
  practice::tick(w, fx, held(false), dt, Enter::NotPressed, rng, stride, sounds);
  EXPECT_TRUE(w.won);
  EXPECT_TRUE(fx.banner);
  practice::tick(w, fx, held(false), dt, Enter::Pressed, rng, stride, sounds);
  EXPECT_FALSE(w.won);
  EXPECT_EQ(w.slot, 0u);
  EXPECT_FALSE(fx.banner);
  EXPECT_NEAR(w.position.x, -2.5f, 1e-6f);
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

// What one practice frame makes heard, from a world set up for each happening.
TEST(PracticeHeard, EachHappeningAsksForItsSound) {
  struct Case {
    const char* what;
    void (*set_up)(world::World&);
    InputState input;
    std::vector<std::string_view> expected;
  };
  const std::vector<Case> cases{
      {"a shot", [](world::World&) {}, pressed(), {"shot_smg"}},
      {"the empty trigger starts a reload",
       [](world::World& w) { w.ammo = 0; },
       pressed(),
       {"empty_trigger", "reload_start"}},
      {"a reload ends",
       [](world::World& w) {
         w.ammo = 0;
         w.reload_left = 0.001f;
       },
       held(false),
       {"reload_end"}},
      {"a kill climbs the chain",
       [](world::World& w) {
         w.targets[0].health = 1.0f;
         w.bullets.push_back(Bullet{{0.0f, 2.5f}, {0.0f, 1.0f}, 10.0f, 30.0f});
       },
       held(false),
       {"hit_dealt", "kill", "new_weapon"}},
      {"a target stands up again",
       [](world::World& w) {
         w.targets[0].health = 0.0f;
         w.targets[0].respawn_in = 0.001f;
       },
       held(false),
       {"respawn"}},
  };
  for (const Case& c : cases) {
    world::World w = range_world(test_gun(FireMode::Auto), {{0.0f, 3.0f}});
    c.set_up(w);
    Effects effects;
    Rng rng(3);
    heard::Stride stride;
    std::vector<heard::Sound> sounds;
    practice::tick(w, effects, c.input, 1.0f / 60.0f, Enter::NotPressed, rng, stride, sounds);
    std::vector<std::string_view> names;
    for (const heard::Sound& s : sounds) names.push_back(name_of(s.sound));
    for (std::string_view want : c.expected) {
      EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << c.what << ": " << want;
    }
    // Nothing but what was asked for: an idle frame is silent.
    EXPECT_EQ(names.size(), c.expected.size()) << c.what;
  }
}

}  // namespace
}  // namespace tarvex
