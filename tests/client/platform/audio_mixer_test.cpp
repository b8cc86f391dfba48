// The mixer rendered offline: where a sound is placed, how loud, how muffled, how many at once,
// and the queue that carries the frame loop's commands to it.
#include "client/platform/audio_mixer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace tarvex::platform {
namespace {

constexpr SoundId kNoise = 0;
constexpr SoundId kSquare = 1;
constexpr SoundId kShortNoise = 2;
constexpr std::size_t kBuffer = 512;

// White noise has energy at every frequency, so a low-pass shows plainly in it.
std::vector<float> noise(std::size_t n, float amplitude) {
  std::vector<float> out(n);
  std::uint32_t state = 12345;
  for (float& x : out) {
    state = state * 1664525u + 1013904223u;
    x = amplitude * (static_cast<float>(state >> 8) / static_cast<float>(1u << 23) - 1.0f);
  }
  return out;
}

std::vector<float> square(std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = (i / 50) % 2 == 0 ? 1.0f : -1.0f;
  return out;
}

SoundBank bank() {
  return {noise(9600, 0.3f), square(48000), noise(1000, 0.3f)};
}

std::vector<float> render(Mixer& mixer, std::size_t buffers) {
  std::vector<float> out(buffers * kBuffer * kMixChannels);
  for (std::size_t b = 0; b < buffers; ++b) {
    mixer.render(std::span(out).subspan(b * kBuffer * kMixChannels, kBuffer * kMixChannels));
  }
  return out;
}

double db(double ratio) {
  return 10.0 * std::log10(std::max(ratio, 1e-30));
}

struct Measure {
  double left = 0.0;
  double right = 0.0;
  double high = 0.0;  // energy of the first differences: a crude high-pass
};

Measure measure(const std::vector<float>& out) {
  Measure m;
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
    const double l = out[i];
    const double r = out[i + 1];
    m.left += l * l;
    m.right += r * r;
    if (i >= 2) {
      const double dl = static_cast<double>(out[i] - out[i - 2]);
      const double dr = static_cast<double>(out[i + 1] - out[i - 1]);
      m.high += dl * dl + dr * dr;
    }
  }
  return m;
}

Measure played(const PlayCommand& command) {
  Mixer mixer(bank());
  EXPECT_EQ(mixer.play(command), Pushed::Queued);
  return measure(render(mixer, 8));
}

constexpr double kAny = std::numeric_limits<double>::infinity();

struct Placement {
  const char* name;
  PlayCommand play;
  double left_over_right_min, left_over_right_max;  // dB
  double level_min, level_max;                      // dB against the centred open sound
  double tilt_max;  // dB: the high-pass share of the energy against the open sound's
};

TEST(Mixer, PlacesLevelsAndMufflesAVoice) {
  const Placement cases[] = {
      {"centre", {kNoise, 1.0f, 0.0f}, -0.1, 0.1, -0.1, 0.1, 0.1},
      {"hard left", {kNoise, 1.0f, -1.0f}, 60.0, kAny, -0.1, 0.1, 0.1},
      {"half left", {kNoise, 1.0f, -0.5f}, 6.0, 9.0, -0.1, 0.1, 0.1},
      {"hard right", {kNoise, 1.0f, 1.0f}, -kAny, -60.0, -0.1, 0.1, 0.1},
      // Constant power: no step in level or side as a sound crosses the listener.
      {"just left of centre", {kNoise, 1.0f, -0.02f}, 0.0, 0.4, -0.1, 0.1, 0.1},
      {"just right of centre", {kNoise, 1.0f, 0.02f}, -0.4, 0.0, -0.1, 0.1, 0.1},
      {"half the gain", {kNoise, 0.5f, 0.0f}, -0.1, 0.1, -6.1, -5.9, 0.1},
      {"left at half the gain", {kNoise, 0.5f, -0.5f}, 6.0, 9.0, -6.1, -5.9, 0.1},
      {"gain zero", {kNoise, 0.0f, 0.0f}, -kAny, kAny, -kAny, -200.0, kAny},
      {"half muffled", {kNoise, 1.0f, 0.0f, 0.5f}, -0.1, 0.1, -kAny, -1.0, -6.0},
      {"behind a wall", {kNoise, 1.0f, 0.0f, 1.0f}, -0.1, 0.1, -kAny, -4.0, -15.0},
      {"behind a wall, to the left", {kNoise, 1.0f, -0.5f, 1.0f}, 6.0, 9.0, -kAny, -4.0, -15.0},
  };
  const Measure open = played({kNoise, 1.0f, 0.0f});
  const double open_total = open.left + open.right;
  for (const Placement& c : cases) {
    SCOPED_TRACE(c.name);
    const Measure m = played(c.play);
    const double total = m.left + m.right;
    if (total > 0.0) {
      const double side = db(m.left / std::max(m.right, 1e-30));
      EXPECT_GE(side, c.left_over_right_min);
      EXPECT_LE(side, c.left_over_right_max);
    }
    const double level = db(total / open_total);
    EXPECT_GE(level, c.level_min);
    EXPECT_LE(level, c.level_max);
    if (total > 0.0) {
      EXPECT_LE(db(m.high / total) - db(open.high / open_total), c.tilt_max);
    }
  }
}

TEST(Mixer, PitchChangesHowLongASoundLasts) {
  const struct {
    float pitch;
    std::size_t frames;
  } cases[] = {{1.0f, 1000}, {2.0f, 500}, {0.5f, 2000}, {1.25f, 800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pitch);
    Mixer mixer(bank());
    mixer.play({kShortNoise, 1.0f, 0.0f, 0.0f, c.pitch});
    const std::vector<float> out = render(mixer, 6);
    std::size_t last = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i] != 0.0f) last = i / kMixChannels;
    }
    EXPECT_NEAR(static_cast<double>(last + 1), static_cast<double>(c.frames), 2.0);
    EXPECT_EQ(mixer.voices_playing(), 0u);
  }
}

TEST(Mixer, ManyLoudSoundsStayUnderFullScaleAndTheVoiceLimit) {
  Mixer mixer(bank());
  for (int i = 0; i < 64; ++i) {
    const float pan = static_cast<float>(i % 5) * 0.5f - 1.0f;
    ASSERT_EQ(mixer.play({kSquare, 1.0f, pan}), Pushed::Queued);
  }
  const std::vector<float> out = render(mixer, 40);
  EXPECT_EQ(mixer.voices_playing(), kVoiceCount);
  float peak = 0.0f;
  float settled = 0.0f;  // after the limiter's first millisecond
  for (std::size_t i = 0; i < out.size(); ++i) {
    peak = std::max(peak, std::fabs(out[i]));
    if (i >= 48 * kMixChannels) settled = std::max(settled, std::fabs(out[i]));
  }
  EXPECT_LE(peak, 1.0f);
  // The limiter, not the clipper behind it, does the work once it has caught the onset.
  EXPECT_LE(settled, 0.75f);
  EXPECT_GT(settled, 0.5f);
}

TEST(Mixer, ACommandReachesTheNextBufferAndStopAllSilencesIt) {
  Mixer mixer(bank());
  std::vector<float> out(kBuffer * kMixChannels);
  mixer.render(out);
  ASSERT_TRUE(std::ranges::all_of(out, [](float x) { return x == 0.0f; }));
  mixer.play({kSquare, 0.5f, 0.0f});
  mixer.render(out);
  EXPECT_NE(out[0], 0.0f);
  EXPECT_EQ(mixer.voices_playing(), 1u);
  mixer.stop_all();
  mixer.render(out);
  EXPECT_EQ(mixer.voices_playing(), 0u);
  // Faded out within the buffer rather than cut, which would click.
  for (std::size_t f = 1; f < kFadeFrames; ++f) {
    EXPECT_LE(std::fabs(out[2 * f]), std::fabs(out[2 * f - 2]) + 1e-6f) << f;
  }
  EXPECT_GT(std::fabs(out[0]), 0.3f);
  EXPECT_TRUE(
      std::all_of(out.begin() + 2 * kFadeFrames, out.end(), [](float x) { return x == 0.0f; }));
}

// A voice taken for a new sound goes on a little, fading, instead of stopping dead.
TEST(Mixer, ATakenVoiceFadesOut) {
  constexpr float kUnit = 0.02f;  // 32 of these stay under the limiter's ceiling
  Mixer mixer(bank());
  for (std::size_t i = 0; i < kVoiceCount; ++i) mixer.play({kSquare, kUnit, -1.0f});
  render(mixer, 1);
  mixer.play({kNoise, kUnit, 1.0f});  // heard on the right only
  const std::vector<float> out = render(mixer, 1);
  EXPECT_EQ(mixer.voices_playing(), kVoiceCount);
  // The square is high at both frames; the taken one still adds to the first.
  EXPECT_NEAR(out[0], 32.0f * kUnit, 0.2f * kUnit);
  EXPECT_NEAR(out[2 * 300], 31.0f * kUnit, 1e-4f);
}

TEST(Mixer, AFullQueueDropsAndCountsWithoutBlocking) {
  Mixer mixer(bank());
  for (std::size_t i = 0; i < kCommandQueueSize; ++i) {
    ASSERT_EQ(mixer.play({kSquare, 0.1f}), Pushed::Queued);
  }
  EXPECT_EQ(mixer.play({kSquare, 0.1f}), Pushed::Dropped);
  EXPECT_EQ(mixer.stop_all(), Pushed::Dropped);
  EXPECT_EQ(mixer.dropped(), 2u);
  render(mixer, 1);
  EXPECT_EQ(mixer.play({kSquare, 0.1f}), Pushed::Queued);
  EXPECT_EQ(mixer.dropped(), 2u);
}

// What was asked while no device rendered is dropped as one opens, not started together.
TEST(Mixer, DiscardForgetsTheQueueAndTheVoices) {
  Mixer mixer(bank());
  mixer.play({kSquare, 0.5f});
  render(mixer, 1);
  for (int i = 0; i < 40; ++i) mixer.play({kNoise, 0.5f});
  mixer.discard();
  EXPECT_EQ(mixer.voices_playing(), 0u);
  const std::vector<float> out = render(mixer, 1);
  EXPECT_TRUE(std::ranges::all_of(out, [](float x) { return x == 0.0f; }));
}

TEST(Mixer, IgnoresCommandsForSoundsItDoesNotHave) {
  Mixer mixer(bank());
  mixer.play({99, 1.0f});
  mixer.play({kNoise, std::numeric_limits<float>::quiet_NaN()});
  mixer.play({kNoise, 0.5f, std::numeric_limits<float>::quiet_NaN()});  // its pan
  const std::vector<float> out = render(mixer, 1);
  EXPECT_TRUE(std::ranges::all_of(out, [](float x) { return x == 0.0f; }));
  EXPECT_EQ(mixer.voices_playing(), 0u);
}

// Two real threads: every value arrives once and in order, or is counted as dropped.
TEST(SpscQueue, CarriesEveryValueInOrderBetweenTwoThreads) {
  constexpr std::uint64_t kValues = 200000;
  SpscQueue<std::uint64_t, 64> queue;
  std::uint64_t queued = 0;
  std::uint64_t dropped = 0;
  std::thread producer([&] {
    for (std::uint64_t v = 0; v < kValues; ++v) {
      if (queue.push(v) == Pushed::Queued) ++queued;
    }
    dropped = queue.dropped();
    while (queue.push(kValues) == Pushed::Dropped) {  // the end must arrive
    }
  });
  std::uint64_t received = 0;
  std::uint64_t previous = 0;
  bool first = true;
  for (;;) {
    const auto v = queue.pop();
    if (!v) continue;
    if (*v == kValues) break;
    if (!first) {
      EXPECT_GT(*v, previous);
    }
    previous = *v;
    first = false;
    ++received;
  }
  producer.join();
  EXPECT_EQ(received, queued);
  EXPECT_EQ(received + dropped, kValues);
}

}  // namespace
}  // namespace tarvex::platform
