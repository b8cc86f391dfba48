#include "client/platform/audio_mixer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvex::platform {

namespace {

constexpr std::uint64_t kUnitStep = std::uint64_t{1} << 32;
constexpr float kFractionScale = 1.0f / static_cast<float>(kUnitStep);

// A fully muffled sound keeps what lies below about 600 Hz, and loses some level besides: a
// wall takes the crack off a shot before it takes the thump.
constexpr float kOpenCutoffHz = 18000.0f;
constexpr float kWalledCutoffHz = 600.0f;
constexpr float kWalledLevelLoss = 0.4f;

// The limiter holds the sum under this peak and the soft clipper rounds off anything its attack
// was too slow for, so the output never reaches full scale.
constexpr float kCeiling = 0.7f;
constexpr float kKnee = 0.8f;

float coefficient(float seconds) {
  return 1.0f - std::exp(-1.0f / (seconds * static_cast<float>(kMixRate)));
}
// Fast enough to bring even 32 shots at once under the ceiling within a millisecond (the soft
// clipper rounds off the few samples before), slow enough in letting go that the level does not
// pump audibly between shots.
const float kAttack = coefficient(0.0001f);
const float kRelease = coefficient(0.120f);

float soft_clip(float x) {
  const float a = std::fabs(x);
  if (a <= kKnee) return x;
  const float shaped = kKnee + (1.0f - kKnee) * std::tanh((a - kKnee) / (1.0f - kKnee));
  return std::copysign(shaped, x);
}

}  // namespace

Mixer::Mixer(SoundBank bank) : bank_(std::move(bank)) {}

Pushed Mixer::play(const PlayCommand& command) {
  return queue_.push({MixCommand::Kind::Play, command});
}

Pushed Mixer::stop_all() {
  return queue_.push({MixCommand::Kind::StopAll, {}});
}

Mixer::Voice& Mixer::free_voice() {
  Voice* taken = voices_.data();
  for (Voice& v : voices_) {
    if (!v.active) return v;
    // The quietest is missed least; among equals, the oldest has had most of its say.
    if (v.loudness < taken->loudness ||
        (v.loudness == taken->loudness && v.started < taken->started)) {
      taken = &v;
    }
  }
  // Its end fades out in a tail; with every tail busy, the one nearest silence gives way.
  Voice* tail = tails_.data();
  for (Voice& t : tails_) {
    if (!t.active || t.fade_left < tail->fade_left) tail = &t;
    if (!t.active) break;
  }
  const std::uint32_t fade = taken->fade_left > 0 ? taken->fade_left : kFadeFrames;
  *tail = *taken;
  tail->fade_left = fade;
  return *taken;
}

void Mixer::start(const PlayCommand& c) {
  if (c.sound >= bank_.size() || bank_[c.sound].empty()) return;
  // A voice with a value that is not a number would sound nothing but NaN for its whole length.
  if (!std::isfinite(c.gain) || !std::isfinite(c.pan) || !std::isfinite(c.muffle)) return;
  const float gain = std::max(c.gain, 0.0f);
  if (!(gain > 0.0f)) return;  // silent: no voice is worth taking for it
  const float muffle = std::clamp(c.muffle, 0.0f, 1.0f);
  const float pan = std::clamp(c.pan, -1.0f, 1.0f);
  // Constant power: the two gains' squares always sum to one, so a sound crossing the
  // listener keeps its loudness and moves smoothly through the centre.
  const float angle = (pan + 1.0f) * std::numbers::pi_v<float> / 4.0f;
  const float level = gain * (1.0f - kWalledLevelLoss * muffle);

  Voice& v = free_voice();
  const auto& samples = bank_[c.sound];
  v.samples = samples.data();
  v.length = samples.size();
  v.position = 0;
  const float pitch = std::isfinite(c.pitch) ? std::clamp(c.pitch, 0.5f, 2.0f) : 1.0f;
  v.step = static_cast<std::uint64_t>(std::llround(static_cast<double>(pitch) * kUnitStep));
  v.left = level * std::cos(angle);
  v.right = level * std::sin(angle);
  v.loudness = std::max(v.left, v.right);
  if (muffle > 0.0f) {
    const float hz = kOpenCutoffHz * std::pow(kWalledCutoffHz / kOpenCutoffHz, muffle);
    v.cutoff = 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * hz / kMixRate);
  } else {
    v.cutoff = 1.0f;
  }
  v.stage1 = v.stage2 = 0.0f;
  v.started = ++started_;
  v.fade_left = 0;
  v.active = true;
}

void Mixer::discard() {
  while (queue_.pop()) {
  }
  for (Voice& v : voices_) v.active = false;
  for (Voice& t : tails_) t.active = false;
  playing_.store(0, std::memory_order_relaxed);
}

bool Mixer::mix(Voice& v, float* o, std::size_t frames) {
  const float* s = v.samples;
  const bool resampled = v.step != kUnitStep;
  const bool filtered = v.cutoff < 1.0f;
  const bool fading = v.fade_left > 0;
  constexpr float kFadeStep = 1.0f / static_cast<float>(kFadeFrames);
  std::uint64_t pos = v.position;
  float y1 = v.stage1;
  float y2 = v.stage2;
  bool active = true;
  for (std::size_t i = 0; i < frames; ++i) {
    const std::uint64_t at = pos >> 32;
    if (at >= v.length || (fading && v.fade_left == 0)) {
      active = false;
      break;
    }
    float x = s[at];
    if (resampled) {
      const float next = at + 1 < v.length ? s[at + 1] : 0.0f;
      x += (next - x) * static_cast<float>(pos & (kUnitStep - 1)) * kFractionScale;
    }
    if (filtered) {
      // Two one-pole stages: 12 dB an octave above the cutoff, cheap and never unstable.
      y1 += v.cutoff * (x - y1);
      y2 += v.cutoff * (y1 - y2);
      x = y2;
    }
    if (fading) x *= static_cast<float>(--v.fade_left) * kFadeStep;
    o[2 * i] += x * v.left;
    o[2 * i + 1] += x * v.right;
    pos += v.step;
  }
  v.position = pos;
  v.stage1 = y1;
  v.stage2 = y2;
  v.active = active;
  return active;
}

void Mixer::render(std::span<float> out) {
  while (const auto command = queue_.pop()) {
    if (command->kind == MixCommand::Kind::StopAll) {
      for (Voice& v : voices_) {
        if (v.active && v.fade_left == 0) v.fade_left = kFadeFrames;
      }
    } else {
      start(command->play);
    }
  }
  std::fill(out.begin(), out.end(), 0.0f);
  const std::size_t frames = out.size() / kMixChannels;
  std::size_t playing = 0;
  for (Voice& v : voices_) {
    if (v.active && mix(v, out.data(), frames)) ++playing;
  }
  for (Voice& t : tails_) {
    if (t.active) mix(t, out.data(), frames);
  }
  limit(out);
  playing_.store(playing, std::memory_order_relaxed);
}

void Mixer::limit(std::span<float> out) {
  float gain = limiter_gain_;
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
    const float peak = std::max(std::fabs(out[i]), std::fabs(out[i + 1]));
    const float target = peak > kCeiling ? kCeiling / peak : 1.0f;
    gain += (target - gain) * (target < gain ? kAttack : kRelease);
    out[i] = soft_clip(out[i] * gain);
    out[i + 1] = soft_clip(out[i + 1] * gain);
  }
  limiter_gain_ = gain;
}

}  // namespace tarvex::platform
