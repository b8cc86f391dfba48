#include <algorithm>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/content/builtin.hpp"
#include "core/content/weapons.hpp"

namespace tarvex {
namespace {

using ::testing::StartsWith;

WeaponDef gun(std::string name, Category category) {
  WeaponDef w;
  w.name = std::move(name);
  w.category = category;
  w.mode = category == Category::Melee ? FireMode::Melee : FireMode::Auto;
  w.damage = 10.0f;
  w.interval = 0.1f;
  w.magazine = 10;
  w.reload = 1.0f;
  w.range = 20.0f;
  return w;
}

TEST(Weapons, BuiltInTableAndTuning) {
  const auto arsenal = builtin::weapons();
  ASSERT_TRUE(arsenal.has_value()) << arsenal.error();
  ASSERT_EQ(arsenal->chain.size(), 15u);
  ASSERT_EQ(arsenal->weapons.size(), 21u);
  const WeaponDef& pan = arsenal->weapons.back();
  EXPECT_EQ(pan.name, "Pan");
  EXPECT_EQ(pan.magazine, 0u);
  EXPECT_EQ(pan.pellets, 1u);
  EXPECT_EQ(pan.range, 1.4f);
  const WeaponDef& s686 = arsenal->weapons[14];
  EXPECT_EQ(s686.name, "S686");
  EXPECT_EQ(s686.pellets, 9u);
  EXPECT_EQ(s686.interval, 0.25f);
  EXPECT_EQ(arsenal->weapons[6].name, "SCAR-L");
  EXPECT_EQ(arsenal->pool(Category::Dmr).size(), 3u);
  EXPECT_EQ(arsenal->pool(Category::Dmr)[1]->name, "Mini14");

  const auto movement = builtin::movement();
  ASSERT_TRUE(movement.has_value());
  EXPECT_EQ(movement->walk_speed, 4.5f);
  EXPECT_EQ(movement->sprint_speed, 6.5f);
}

TEST(Weapons, BuiltInRollHasTheRightShape) {
  const Arsenal arsenal = builtin::weapons().value();
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    Rng rng(seed);
    const auto chain = arsenal.build_chain(rng);
    ASSERT_EQ(chain.size(), 15u);
    std::map<Category, std::set<std::string>> distinct;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      EXPECT_EQ(chain[i].category, arsenal.chain[i]);
      distinct[chain[i].category].insert(chain[i].name);
    }
    EXPECT_EQ(distinct[Category::Smg].size(), 3u);
    EXPECT_EQ(distinct[Category::AssaultRifle].size(), 3u);
    EXPECT_EQ(distinct[Category::Dmr].size(), 2u);
    EXPECT_EQ(distinct[Category::Shotgun].size(), 2u);
    EXPECT_EQ(distinct[Category::Pistol].size(), 3u);
    EXPECT_EQ(chain.back().name, "Pan");
  }
}

TEST(Weapons, RollDrawsOncePerSlotAndPicksByIndexRule) {
  // A generator that replays fixed draws: r picks index floor(n * r / 2^32).
  Arsenal arsenal;
  arsenal.chain = {Category::Smg, Category::Smg, Category::Melee};
  arsenal.weapons = {gun("A", Category::Smg), gun("B", Category::Smg), gun("C", Category::Smg),
                     gun("Pan", Category::Melee)};
  Rng rng(42);
  Rng copy = rng;
  const auto chain = arsenal.build_chain(rng);
  const std::uint32_t r0 = copy.next_u32();
  const std::uint32_t r1 = copy.next_u32();
  copy.next_u32();  // the Pan slot draws too, with a single candidate
  EXPECT_EQ(rng.next_u32(), copy.next_u32());
  const auto first = static_cast<std::size_t>(3.0 * r0 / 4294967296.0);
  EXPECT_EQ(chain[0].name, arsenal.weapons[first].name);
  std::vector<std::string> rest;
  for (const auto& w : {"A", "B", "C"}) {
    if (w != chain[0].name) rest.push_back(w);
  }
  EXPECT_EQ(chain[1].name, rest[static_cast<std::size_t>(2.0 * r1 / 4294967296.0)]);
}

TEST(Weapons, RunsLongerThanThePoolStartOverAndNewRunsForget) {
  Arsenal arsenal = builtin::weapons().value();
  arsenal.chain = {Category::Smg, Category::Smg, Category::Smg,
                   Category::Smg, Category::Smg, Category::Melee};
  bool fifth_repeated_fourth = false;
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    Rng rng(seed);
    const auto chain = arsenal.build_chain(rng);
    std::set<std::string> first_four;
    for (std::size_t i = 0; i < 4; ++i) first_four.insert(chain[i].name);
    EXPECT_EQ(first_four.size(), 4u);
    fifth_repeated_fourth |= chain[4].name == chain[3].name;
  }
  EXPECT_TRUE(fifth_repeated_fourth);

  arsenal.chain = {Category::Smg, Category::Pistol, Category::Smg, Category::Melee};
  bool repeated_across_runs = false;
  for (std::uint64_t seed = 0; seed < 100; ++seed) {
    Rng rng(seed);
    const auto chain = arsenal.build_chain(rng);
    repeated_across_runs |= chain[0].name == chain[2].name;
  }
  EXPECT_TRUE(repeated_across_runs);
}

TEST(Weapons, ValidationMessages) {
  struct Case {
    const char* what;
    void (*change)(Arsenal&);
    const char* message;
  };
  const Case cases[] = {
      {"pistol last", [](Arsenal& a) { a.chain.back() = Category::Pistol; },
       "the chain must end with a melee weapon (the pan)"},
      {"empty chain", [](Arsenal& a) { a.chain.clear(); },
       "the chain must end with a melee weapon (the pan)"},
      {"no damage", [](Arsenal& a) { a.weapons[2].damage = 0.0f; },
       "Uzi: damage, interval and range must be positive"},
      {"NaN range", [](Arsenal& a) { a.weapons[2].range = NAN; },
       "Uzi: damage, interval and range must be positive"},
      {"negative spread", [](Arsenal& a) { a.weapons[2].spread_deg = -1.0f; },
       "Uzi: spread must be zero or more"},
      {"no magazine", [](Arsenal& a) { a.weapons[2].magazine = 0; },
       "Uzi: guns need a magazine, pellets and a reload time"},
      {"semi pan", [](Arsenal& a) { a.weapons.back().mode = FireMode::Semi; },
       "Pan: melee weapons and only melee weapons use the melee fire mode"},
      {"melee pistol", [](Arsenal& a) { a.weapons[17].mode = FireMode::Melee; },
       "P92: melee weapons and only melee weapons use the melee fire mode"},
      {"no snipers",
       [](Arsenal& a) {
         std::erase_if(a.weapons,
                       [](const WeaponDef& w) { return w.category == Category::Sniper; });
       },
       "no weapons of type Sniper for the chain"},
  };
  for (const Case& c : cases) {
    Arsenal arsenal = builtin::weapons().value();
    c.change(arsenal);
    EXPECT_EQ(arsenal.validate().value_or("ok"), c.message) << c.what;
  }
  Arsenal negative_zero = builtin::weapons().value();
  negative_zero.weapons[0].spread_deg = -0.0f;
  EXPECT_FALSE(negative_zero.validate().has_value());
}

TEST(Weapons, ParseErrorsAreTheReadersOrValidations) {
  const auto broken = weapons::parse("(chain: [Smg], weapons: [)");
  ASSERT_FALSE(broken.has_value());
  EXPECT_THAT(broken.error(), StartsWith("1:26: "));
  const auto invalid = weapons::parse("(chain: [Smg], weapons: [])");
  EXPECT_EQ(invalid.error(), "the chain must end with a melee weapon (the pan)");
  const auto counts = weapons::parse(
      "(chain: [Melee], weapons: [(name: \"Pan\", category: Melee, mode: Melee, damage: 60,"
      " interval: 0.6, range: 1.4, pellets: 2.0)])");
  EXPECT_THAT(counts.error(), StartsWith("1:120: expected a whole number"));
  EXPECT_THAT(movement::parse("(walk_speed: 1)").error(),
              testing::HasSubstr("missing field `sprint_speed`"));
}

}  // namespace
}  // namespace tarvex
