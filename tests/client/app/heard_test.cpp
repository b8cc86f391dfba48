// What the player hears, from the cue to the mixer's output: the spatial rule rendered through
// the real mixer, and which sound each cue and practice happening asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "client/app/audio.hpp"
#include "client/match/heard.hpp"
#include "client/match/practice_tick.hpp"
#include "core/content/builtin.hpp"
#include "core/content/sounds.hpp"

namespace tarvex {
namespace {

constexpr std::size_t kFrames = 4096;

std::vector<float> noise(std::size_t n) {
  std::vector<float> out(n);
  std::uint32_t state = 99;
  for (float& x : out) {
    state = state * 1664525u + 1013904223u;
    x = 0.5f * (static_cast<float>(state >> 8) / static_cast<float>(1u << 23) - 1.0f);
  }
  return out;
}

struct Measure {
  double left = 0.0;
  double right = 0.0;
  double high = 0.0;  // energy of the first differences: what a low-pass takes first
  double total() const { return left + right; }
};

// One sound at `at` heard from the origin, rendered through the mixer the game uses.
Measure heard_at(Vec2 at, std::span<const Piece> pieces, audio::Volume volume = {},
                 GameSound sound = GameSound::ShotSmg) {
  platform::Mixer mixer({noise(kFrames)});
  audio::SoundIds ids{};
  ids[static_cast<std::size_t>(sound)] = 0;
  audio::Ears ears{&mixer, ids, {{sound, at}}, volume};
  ears.hear(heard::Listener{{0.0f, 0.0f}, 20.0f, pieces});
  std::vector<float> out(kFrames * platform::kMixChannels);
  for (std::size_t f = 0; f < kFrames; f += 512) {
    mixer.render(std::span(out).subspan(f * 2, 512 * 2));
  }
  Measure m;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const auto l = static_cast<double>(out[2 * i]);
    const auto r = static_cast<double>(out[2 * i + 1]);
    m.left += l * l;
    m.right += r * r;
    if (i > 0) {
      const double d = l - static_cast<double>(out[2 * i - 2]);
      m.high += d * d;
    }
  }
  return m;
}

double db(double a, double b) {
  return 10.0 * std::log10(a / b);
}

TEST(Heard, WhereTheSoundIsDecidesHowItIsHeard) {
  // A wall across the line from the listener to (0, 8), and nothing in the way elsewhere.
  const std::vector<Piece> wall{Piece{PieceKind::Wall, {0.0f, 4.0f}, {6.0f, 0.5f}, 0.0f, false}};
  const Measure left = heard_at({-8.0f, 2.0f}, wall);
  const Measure right = heard_at({8.0f, 2.0f}, wall);
  EXPECT_GE(db(left.left, left.right), 6.0);
  EXPECT_GE(db(right.right, right.left), 6.0);

  const Measure near = heard_at({0.0f, -4.0f}, wall);
  const Measure far = heard_at({0.0f, -8.0f}, wall);
  EXPECT_LT(far.total(), near.total());
  EXPECT_NEAR(near.left, near.right, 1e-6 * near.total());  // straight ahead: the middle

  EXPECT_EQ(heard_at({0.0f, -20.5f}, wall).total(), 0.0);  // beyond the view's edge
  EXPECT_EQ(heard_at({19.0f, 8.0f}, wall).total(), 0.0);

  const Measure behind = heard_at({0.0f, 8.0f}, wall);
  const Measure open = heard_at({0.0f, -8.0f}, wall);
  EXPECT_LT(behind.total(), open.total());
  EXPECT_LT(behind.high / behind.total(), 0.5 * open.high / open.total());
}

TEST(Heard, ThePlayersVolumesMultiply) {
  const double full = heard_at({0.0f, -4.0f}, {}).total();
  const double menu_full = heard_at({0.0f, -4.0f}, {}, {}, GameSound::MenuClick).total();
  // Energy goes with the square of the gain: master 50 % and effects 30 % leave 0.15 of it.
  EXPECT_NEAR(heard_at({0.0f, -4.0f}, {}, {0.5f, 0.3f, false}).total() / full, 0.15 * 0.15, 1e-3);
  // The menus' sounds follow the master alone.
  EXPECT_NEAR(
      heard_at({0.0f, -4.0f}, {}, {0.5f, 0.3f, false}, GameSound::MenuClick).total() / menu_full,
      0.25, 1e-3);
  EXPECT_EQ(heard_at({0.0f, -4.0f}, {}, {1.0f, 1.0f, true}).total(), 0.0);
  EXPECT_EQ(heard_at({0.0f, -4.0f}, {}, {0.0f, 1.0f, false}).total(), 0.0);
}

TEST(Heard, UnplacedSoundsAreInTheMiddleAtTheMasterLevel) {
  const auto h =
      heard::place({GameSound::Kill, std::nullopt}, heard::Listener{{50.0f, 50.0f}, 1.0f, {}});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->pan, 0.0f);
  EXPECT_EQ(h->muffle, 0.0f);
  EXPECT_EQ(h->gain, heard::kMasterLevel);
}

TEST(Heard, EachCueAsksForItsSound) {
  const Vec2 p{1.0f, 2.0f};
  struct Case {
    Cue cue;
    std::vector<std::string_view> names;
  };
  const std::vector<Case> cases{
      {cue::Shot{Category::Smg, true, p, p}, {"shot_smg"}},
      {cue::Shot{Category::Sniper, false, p, p}, {"shot_sniper"}},
      {cue::Shot{Category::Shotgun, false, p, p}, {"shot_shotgun"}},
      {cue::Swing{false, p, p, 1.0f}, {"swing_pan"}},
      {cue::Impact{p}, {"bullet_impact"}},
      {cue::Hit{true, false, p, 1, p, 10.0f}, {"hit_dealt"}},
      {cue::Hit{false, true, p, 1, p, 10.0f}, {"hit_taken"}},
      {cue::Hit{false, false, p, 1, p, 10.0f}, {}},
      {cue::Kill{true, p}, {"kill"}},
      {cue::Kill{false, p}, {}},
      {cue::Notice{"Kill!"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<heard::Sound> out;
    heard::of(std::span(&c.cue, 1), out);
    std::vector<std::string_view> names;
    for (const heard::Sound& s : out) names.push_back(name_of(s.sound));
    EXPECT_EQ(names, c.names) << c.cue.index();
  }
}

TEST(Heard, FootstepsComeQuickerAndLouderWhenSprinting) {
  struct Case {
    float speed;
    std::string_view name;
    int steps_in_two_seconds;
  };
  std::vector<float> levels;
  for (const Case c : {Case{4.5f, "step_walk", 5}, Case{6.5f, "step_sprint", 8}}) {
    heard::Stride stride;
    std::vector<heard::Sound> steps;
    Vec2 at{};
    for (int frame = 0; frame < 120; ++frame) {
      const Vec2 next = at + Vec2{c.speed / 60.0f, 0.0f};
      if (auto s = heard::step(stride, at, next, 1.0f / 60.0f)) steps.push_back(*s);
      at = next;
    }
    ASSERT_EQ(static_cast<int>(steps.size()), c.steps_in_two_seconds) << c.name;
    EXPECT_EQ(name_of(steps.front().sound), c.name);
    levels.push_back(steps.front().level);
  }
  EXPECT_GT(levels[1], levels[0]);
  heard::Stride stride{1.5f};
  EXPECT_FALSE(heard::step(stride, {0.0f, 0.0f}, {30.0f, 0.0f}, 1.0f / 60.0f));  // a respawn
  EXPECT_EQ(stride.walked, 0.0f);
}

// Snapshots handled in one frame share its time: the way between them still counts.
TEST(Heard, FootstepsKeepTheWayOfSnapshotsThatShareAFrame) {
  heard::Stride stride;
  int steps = 0;
  Vec2 at{};
  for (int snapshot = 0; snapshot < 60; ++snapshot) {
    const Vec2 next = at + Vec2{4.5f / 30.0f, 0.0f};
    // Every other snapshot arrives in the same frame as the one before it.
    const float dt = snapshot % 2 == 0 ? 2.0f / 30.0f : 0.0f;
    if (heard::step(stride, at, next, dt)) ++steps;
    at = next;
  }
  EXPECT_EQ(steps, 5);  // the 9 m of two seconds at a walk, as when every snapshot has a time
}

}  // namespace
}  // namespace tarvex
