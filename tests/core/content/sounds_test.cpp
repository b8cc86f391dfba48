#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/content/builtin.hpp"
#include "core/content/sounds.hpp"

namespace tarvex {
namespace {

// Energy of the first differences over energy: a plain measure of how bright a sound is.
double brightness(const std::vector<float>& samples) {
  double energy = 0, diff = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double v = samples[i];
    energy += v * v;
    if (i > 0) diff += std::pow(v - double{samples[i - 1]}, 2);
  }
  return energy > 0 ? diff / energy : 0;
}

float peak(const std::vector<float>& samples) {
  float p = 0;
  for (const float v : samples) p = std::max(p, std::abs(v));
  return p;
}

// A book with every required sound, each plain, after `first`.
std::string book_text(const std::string& first, std::string_view leave_out = "") {
  std::string text = "(sounds: [" + first;
  for (const std::string_view name : sounds::required()) {
    if (name == leave_out) continue;
    text +=
        fmt::format(",\n(name: \"{}\", shape: Sine, pitch: 440, length: 0.1, volume: 0.5)", name);
  }
  return text + "])";
}

TEST(Sounds, BuiltInBookHasASoundForEveryCue) {
  const auto book = builtin::sounds();
  ASSERT_TRUE(book.has_value()) << book.error();
  for (const std::string_view name : sounds::required())
    EXPECT_NE(book->find(name), nullptr) << name;
  for (const Category c : {Category::Smg, Category::AssaultRifle, Category::Dmr, Category::Sniper,
                           Category::Shotgun, Category::Pistol, Category::Melee}) {
    EXPECT_NE(book->find(name_of(sounds::shot(c))), nullptr) << name_of(c);
  }
}

TEST(Sounds, ValidationNamesTheFault) {
  struct Case {
    std::string first;
    std::string_view leave_out;
    std::string message;
  };
  const std::string plain = "name: \"a\", shape: Sine, length: 0.1, volume: 0.5";
  const Case cases[] = {
      {"(name: \"a\", shape: Sinus, pitch: 440, length: 0.1, volume: 0.5)", "",
       "1:30: unknown variant `Sinus`, expected one of `Sine`, `Square`, `Triangle`, `Saw`, "
       "`Noise`"},
      {"(" + plain + ", pitch: 19.5)", "", "a: pitch must be from 20 to 20000"},
      {"(" + plain + ", pitch: 440, resonance: 1)", "", "a: resonance must be from 0 to 0.95"},
      {"(name: \"a\", shape: Sine, pitch: 440, length: 0.1, volume: 1.01)", "",
       "a: volume must be from 0 to 1"},
      {"(name: \"a\", shape: Sine, pitch: 440, length: 3.5, volume: 0.5)", "",
       "a: length must be from 0.005 to 3"},
      {"(" + plain + ", pitch: 440, attack: 0.04, decay: 0.04, release: 0.04)", "",
       "a: attack, decay and release must fit in the length"},
      {"(name: \"\", shape: Sine, pitch: 440, length: 0.1, volume: 0.5)", "",
       "a sound needs a name"},
      {"(name: \"kill\", shape: Saw, pitch: 440, length: 0.1, volume: 0.5)", "",
       "sound \"kill\" is named twice"},
      {"(" + plain + ", pitch: 440)", "step_sprint",
       "missing sound \"step_sprint\", which the game plays"},
  };
  for (const Case& c : cases) {
    const auto book = sounds::parse(book_text(c.first, c.leave_out));
    ASSERT_FALSE(book.has_value()) << c.message;
    EXPECT_TRUE(book.error().ends_with(c.message)) << book.error();
  }
  EXPECT_TRUE(sounds::parse(book_text("(" + plain + ", pitch: 440)")).has_value());
}

TEST(Sounds, EveryBuiltInSoundIsMadeToLengthAndLevel) {
  const auto book = builtin::sounds();
  ASSERT_TRUE(book.has_value()) << book.error();
  const auto all = synthesise_all(*book, kSoundRate);
  ASSERT_EQ(all.size(), book->sounds.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const SoundDef& s = book->sounds[i];
    const std::vector<float>& samples = all[i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(samples.size(), static_cast<std::size_t>(std::lround(s.length * kSoundRate)));
    EXPECT_TRUE(
        std::all_of(samples.begin(), samples.end(), [](float v) { return std::isfinite(v); }));
    // The loudest sample is the record's volume, and the sound ends in silence, not a click.
    EXPECT_NEAR(peak(samples), s.volume, 1e-4);
    EXPECT_LT(std::abs(samples.back()), 1e-3);
    EXPECT_EQ(synthesise(s, kSoundRate), samples);
  }
}

TEST(Sounds, EvenAHarshRecordStaysWithinFullScale) {
  SoundDef s{.name = "harsh",
             .shape = Shape::Square,
             .pitch = 15000,
             .length = 0.5f,
             .noise = 1.0f,
             .ring = 1.0f,
             .punch = 1.0f,
             .lowpass = 3000,
             .resonance = 0.95f,
             .volume = 1.0f};
  const auto samples = synthesise(s, kSoundRate);
  EXPECT_LE(peak(samples), 1.0f);
  EXPECT_GT(peak(samples), 0.99f);
  EXPECT_TRUE(synthesise(s, 0).empty());
}

TEST(Sounds, ALowPassDarkensTheSound) {
  SoundDef open{.name = "buzz", .shape = Shape::Saw, .pitch = 1000, .length = 0.2f, .noise = 0.3f};
  SoundDef dark = open;
  dark.lowpass = 800;
  EXPECT_LT(brightness(synthesise(dark, kSoundRate)),
            0.5 * brightness(synthesise(open, kSoundRate)));
}

TEST(Sounds, EachCategorysShotSoundsItsOwn) {
  const auto book = builtin::sounds();
  ASSERT_TRUE(book.has_value()) << book.error();
  struct Heard {
    std::string_view name;
    double seconds;
    double bright;
  };
  std::vector<Heard> shots;
  for (const Category c : {Category::Smg, Category::AssaultRifle, Category::Dmr, Category::Sniper,
                           Category::Shotgun, Category::Pistol, Category::Melee}) {
    const SoundDef* s = book->find(name_of(sounds::shot(c)));
    ASSERT_NE(s, nullptr);
    shots.push_back({s->name, s->length, brightness(synthesise(*s, kSoundRate))});
  }
  // Two shots sound alike when they last about as long and are about as bright.
  for (std::size_t i = 0; i < shots.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const bool length_apart = std::abs(shots[i].seconds - shots[j].seconds) >
                                0.25 * std::max(shots[i].seconds, shots[j].seconds);
      const bool colour_apart = std::abs(shots[i].bright - shots[j].bright) >
                                0.25 * std::max(shots[i].bright, shots[j].bright);
      EXPECT_TRUE(length_apart || colour_apart) << shots[i].name << " and " << shots[j].name;
    }
  }
  const auto& sniper = shots[3];
  for (const Heard& other : shots) EXPECT_LE(other.seconds, sniper.seconds) << other.name;
}

}  // namespace
}  // namespace tarvex
