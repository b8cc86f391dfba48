// Turning a sound record into samples: one oscillator with its glide, steps and vibrato,
// noise, a ring-modulated colour, a low thump, an envelope and two filters.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/content/sounds.hpp"
#include "core/rng.hpp"

namespace tarvex {

namespace {

constexpr double kTau = 2.0 * std::numbers::pi;
// Noise is the same every time, so a sound made twice is the same sound.
constexpr std::uint64_t kNoiseSeed = 0x5eed50u;
// Every sound ends with a short fade, so that whatever is still ringing stops without a click.
constexpr double kEdgeFade = 0.002;

// Smooths the jump of a square or saw wave over one sample, which keeps high notes from
// folding back into harsh lower tones.
double blep(double phase, double inc) {
  if (phase < inc) {
    const double x = phase / inc;
    return x + x - x * x - 1.0;
  }
  if (phase > 1.0 - inc) {
    const double x = (phase - 1.0) / inc;
    return x * x + x + x + 1.0;
  }
  return 0.0;
}

// The record in double precision, so the sums below need no conversions.
struct Params {
  Shape shape;
  double pitch, slide, step, step_time, vibrato, vibrato_rate;
  double attack, decay, sustain, release, length;
  double noise, ring, ring_ratio, punch, punch_pitch, punch_decay;
  double highpass, lowpass, resonance, volume;

  explicit Params(const SoundDef& d)
      : shape(d.shape),
        pitch(d.pitch),
        slide(d.slide),
        step(d.step),
        step_time(d.step_time),
        vibrato(d.vibrato),
        vibrato_rate(d.vibrato_rate),
        attack(d.attack),
        decay(d.decay),
        sustain(d.sustain),
        release(d.release),
        length(d.length),
        noise(d.noise),
        ring(d.ring),
        ring_ratio(d.ring_ratio),
        punch(d.punch),
        punch_pitch(d.punch_pitch),
        punch_decay(d.punch_decay),
        highpass(d.highpass),
        lowpass(d.lowpass),
        resonance(d.resonance),
        volume(d.volume) {}
};

double envelope(const Params& s, double t) {
  if (t < s.attack) return t / s.attack;
  double level = s.sustain;
  const double into_decay = t - s.attack;
  if (into_decay < s.decay) {
    const double left = 1.0 - into_decay / s.decay;
    // Falls fast then slowly, as a struck thing does.
    level = s.sustain + (1.0 - s.sustain) * left * left;
  }
  const double release_at = s.length - s.release;
  if (s.release > 0 && t >= release_at) {
    const double left = 1.0 - (t - release_at) / s.release;
    level *= left * left;
  }
  return level;
}

// Topology-preserving state-variable low-pass: stays stable however the cutoff is set.
struct LowPass {
  double a1 = 0, a2 = 0, a3 = 0, k = 0, s1 = 0, s2 = 0;

  LowPass(double cutoff, double resonance, double rate) {
    const double g = std::tan(std::numbers::pi * cutoff / rate);
    k = 2.0 - 2.0 * resonance;
    a1 = 1.0 / (1.0 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
  }
  double operator()(double x) {
    const double v3 = x - s2;
    const double v1 = a1 * s1 + a2 * v3;
    const double v2 = s2 + a2 * s1 + a3 * v3;
    s1 = 2.0 * v1 - s1;
    s2 = 2.0 * v2 - s2;
    return v2;
  }
};

struct HighPass {
  double a = 1, x1 = 0, y1 = 0;
  bool on = false;

  HighPass(double cutoff, double rate) : on(cutoff > 0) {
    if (on) {
      const double rc = 1.0 / (kTau * cutoff);
      a = rc / (rc + 1.0 / rate);
    }
  }
  double operator()(double x) {
    if (!on) return x;
    y1 = a * (y1 + x - x1);
    x1 = x;
    return y1;
  }
};

double oscillator(Shape shape, double phase, double inc, double held) {
  switch (shape) {
    case Shape::Sine:
      return std::sin(kTau * phase);
    case Shape::Square: {
      const double half = phase + 0.5 >= 1.0 ? phase - 0.5 : phase + 0.5;
      return (phase < 0.5 ? 1.0 : -1.0) + blep(phase, inc) - blep(half, inc);
    }
    case Shape::Triangle:
      return 4.0 * std::abs(phase - 0.5) - 1.0;
    case Shape::Saw:
      return 2.0 * phase - 1.0 - blep(phase, inc);
    case Shape::Noise:
      return held;
  }
  return 0.0;
}

}  // namespace

std::vector<float> synthesise(const SoundDef& sound, int sample_rate) {
  const Params s(sound);
  // Guards against records that never passed validation, so no input asks for a huge buffer.
  if (sample_rate <= 0 || sample_rate > 384000 || !(s.length > 0 && s.length <= 3.0)) return {};
  const double rate = sample_rate;
  const auto count = static_cast<std::size_t>(std::lround(s.length * rate));
  std::vector<float> out(count);
  const double dt = 1.0 / rate;
  const double top = 0.45 * rate;

  Rng rng(kNoiseSeed);
  LowPass lowpass(std::clamp(s.lowpass, 1.0, top), std::clamp(s.resonance, 0.0, 0.95), rate);
  HighPass highpass(std::min(s.highpass, top), rate);
  const double glide =
      s.slide > 0 ? std::pow(s.slide / s.pitch, 1.0 / static_cast<double>(count)) : 1.0;
  const double punch_fall = std::exp(-dt / s.punch_decay);
  const double fade_samples = kEdgeFade * rate;

  double pitch = s.pitch;
  double step = 1.0;
  double next_step = s.step_time > 0 ? s.step_time : s.length + 1.0;
  double phase = 0, ring_phase = 0, punch_phase = 0, punch_level = s.punch;
  double held = rng.signed_unit();
  double peak = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) * dt;
    if (t >= next_step) {
      step *= s.step;
      next_step += s.step_time;
    }
    double freq = pitch * step;
    if (s.vibrato > 0) freq *= std::exp2(s.vibrato / 12.0 * std::sin(kTau * s.vibrato_rate * t));
    freq = std::min(freq, top);
    const double inc = freq * dt;

    double x = oscillator(s.shape, phase, inc, held);
    phase += inc;
    if (phase >= 1.0) {
      phase -= std::floor(phase);
      if (s.shape == Shape::Noise) held = rng.signed_unit();
    }
    if (s.noise > 0) x = (1.0 - s.noise) * x + s.noise * rng.signed_unit();
    if (s.ring > 0) {
      x = (1.0 - s.ring) * x + s.ring * x * std::sin(kTau * ring_phase);
      ring_phase += std::min(freq * s.ring_ratio, top) * dt;
      ring_phase -= std::floor(ring_phase);
    }
    x *= envelope(s, t);
    if (punch_level > 1e-4) {
      // The thump drops to half its pitch as it dies, like a body struck hard.
      x += punch_level * std::sin(kTau * punch_phase);
      punch_phase += s.punch_pitch * (0.5 + 0.5 * punch_level / s.punch) * dt;
      punch_phase -= std::floor(punch_phase);
      punch_level *= punch_fall;
    }
    x = lowpass(highpass(x));
    const double left = static_cast<double>(count - i);
    if (left < fade_samples) x *= left / fade_samples;
    out[i] = static_cast<float>(x);
    peak = std::max(peak, std::abs(x));
    pitch *= glide;
  }
  // The loudest sample is the record's volume, so sounds are levelled by their records alone.
  if (!std::isfinite(peak) || peak <= 0) {
    std::fill(out.begin(), out.end(), 0.0f);
    return out;
  }
  const double volume = std::clamp(s.volume, 0.0, 1.0);
  const double scale = volume / peak;
  for (float& v : out)
    v = static_cast<float>(std::clamp(static_cast<double>(v) * scale, -1.0, 1.0));
  return out;
}

std::vector<std::vector<float>> synthesise_all(const SoundBook& book, int sample_rate) {
  std::vector<std::vector<float>> all;
  all.reserve(book.sounds.size());
  for (const SoundDef& s : book.sounds) all.push_back(synthesise(s, sample_rate));
  return all;
}

}  // namespace tarvex
