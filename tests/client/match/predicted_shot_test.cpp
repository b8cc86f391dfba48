#include "client/match/predicted_shot.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/content/builtin.hpp"
#include "core/versus/team_match.hpp"

namespace tarvex::prediction {
namespace {

constexpr PlayerId kMe = 1, kOther = 2;

WeaponDef weapon(std::string name, Category category, FireMode mode, float interval,
                 std::uint32_t magazine, float reload) {
  return WeaponDef{.name = std::move(name),
                   .category = category,
                   .mode = mode,
                   .damage = 10.0f,
                   .interval = interval,
                   .magazine = magazine,
                   .reload = reload,
                   .pellets = 1,
                   .spread_deg = 0.0f,
                   .range = 30.0f};
}

std::uint32_t own_shots(const Snapshot& s) {
  std::uint32_t n = 0;
  for (const MatchEvent& e : s.events) {
    if (const auto* shot = std::get_if<match_event::Shot>(&e); shot && shot->player == kMe) ++n;
    if (const auto* swing = std::get_if<match_event::Swing>(&e); swing && swing->player == kMe) {
      ++n;
    }
  }
  return n;
}

// Bursts held for a while, taps, a reload now and then, and pauses: every rule of the trigger
// gets its turn (a cooldown made up after a draw or reload, an empty magazine, a press alone).
InputState trigger(std::uint64_t step) {
  InputState in;
  in.aim_at = {-2.5f, -30.0f};  // the north wall, away from the other player
  const std::uint64_t t = step % 200;
  in.fire_held = t < 70 || (t >= 150 && t < 160);
  in.fire_pressed = t >= 90 && t < 140 && t % 6 == 0;
  in.reload = t == 145 || t == 185;
  return in;
}

// A real match fires one `control` and `step` per input, as a server does, with snapshots
// every other step reaching the client 150 ms later. For each new input, the prediction from
// the latest snapshot's gun makes exactly the shots the match made on it.
TEST(PredictedShot, FiresWhereTheMatchFiresInputForInput) {
  const WeaponDef pan = weapon("Pan", Category::Melee, FireMode::Melee, 0.6f, 0, 0.0f);
  const std::vector<WeaponDef> guns = {
      weapon("Hose", Category::Smg, FireMode::Auto, 0.05f, 9, 1.1f),
      weapon("Quick", Category::AssaultRifle, FireMode::Auto, 0.01f, 25, 0.7f),
      weapon("Tapper", Category::Pistol, FireMode::Semi, 0.15f, 5, 0.9f),
      pan,
  };
  for (const WeaponDef& gun : guns) {
    SCOPED_TRACE(gun.name);
    const Arsenal arsenal{{gun.category, Category::Melee}, {gun, pan}};
    const std::vector<versus::Entrant> players = {{kMe, "me", Team::Red},
                                                  {kOther, "other", Team::Blue}};
    versus::TeamMatch m = versus::TeamMatch::create(builtin::map("hangar").value(), arsenal,
                                                    builtin::movement().value(), players, Rng(2))
                              .value();
    struct InFlight {
      PlayerState me;
      std::optional<std::uint64_t> seq;
      std::uint64_t due;
    };
    std::deque<InFlight> in_flight = {{m.player(kMe).value(), std::nullopt, 0}};
    InFlight latest = in_flight.front();
    std::deque<StepInput> unacknowledged;
    std::map<std::uint64_t, firing::Shooter> recorded;  // this client's gun after each input
    std::uint32_t fired = 0, predicted = 0;
    for (std::uint64_t seq = 0; seq < 1200; ++seq) {
      const StepInput input{seq, trigger(seq)};
      unacknowledged.push_back(input);
      m.control(kMe, input.input);
      m.step();
      const Snapshot snapshot = m.snapshot();
      if (seq % 2 == 1) in_flight.push_back({m.player(kMe).value(), seq, seq + 9});
      while (!in_flight.empty() && in_flight.front().due <= seq) {
        latest = in_flight.front();
        in_flight.pop_front();
      }
      while (latest.seq && !unacknowledged.empty() && unacknowledged.front().seq <= *latest.seq) {
        unacknowledged.pop_front();
      }
      std::optional<firing::Shooter> mine;
      if (latest.seq && recorded.contains(*latest.seq)) mine = recorded[*latest.seq];
      const auto start = gun_at(latest.me, m.chain()[latest.me.slot], mine);
      ASSERT_TRUE(start);
      const std::vector<StepInput> pending(unacknowledged.begin(), unacknowledged.end());
      const std::vector<Fired> run = fire_through(*start, pending);
      for (const Fired& f : run) recorded[f.seq] = f.after;
      ASSERT_EQ(run.back().seq, seq);
      EXPECT_EQ(run.back().shots, own_shots(snapshot)) << "input " << seq;
      fired += own_shots(snapshot);
      predicted += run.back().shots;
    }
    EXPECT_GT(fired, 20u);
    EXPECT_EQ(predicted, fired);
  }
}

TEST(PredictedShot, ASnapshotAloneGivesACautiousGun) {
  const WeaponDef gun{
      .name = "Hose", .mode = FireMode::Auto, .interval = 0.1f, .magazine = 30, .reload = 2.0f};
  PlayerState me;
  me.alive = true;
  me.ammo = 12;
  me.reload_progress = 0.25f;
  me.swapping = true;
  const auto fresh = gun_at(me, gun, std::nullopt).value();
  EXPECT_EQ(fresh.ammo, 12u);
  EXPECT_FLOAT_EQ(*fresh.reload_left, 1.5f);
  EXPECT_EQ(fresh.swap_left, firing::kDrawTime);
  EXPECT_EQ(fresh.cooldown, 0.0f);

  // The client's own record of the same weapon is kept where the snapshot agrees; another
  // weapon's (the slot moved on since) is not.
  firing::Shooter record = fresh;
  record.reload_left = 1.4f;
  record.swap_left = 0.1f;
  record.cooldown = 0.05f;
  const auto kept = gun_at(me, gun, record).value();
  EXPECT_EQ(*kept.reload_left, 1.4f);
  EXPECT_EQ(kept.swap_left, 0.1f);
  EXPECT_EQ(kept.cooldown, 0.05f);
  record.gun.name = "Older";
  EXPECT_EQ(gun_at(me, gun, record)->cooldown, 0.0f);

  me.reload_progress.reset();
  me.swapping = false;
  const auto ready = gun_at(me, gun, std::nullopt).value();
  EXPECT_FALSE(ready.reload_left);
  EXPECT_EQ(ready.swap_left, 0.0f);
  me.alive = false;
  EXPECT_FALSE(gun_at(me, gun, std::nullopt));
}

}  // namespace
}  // namespace tarvex::prediction
