// The game's mixer: a fixed set of voices playing mono sounds from a bank made at start-up into
// interleaved stereo at 48 kHz, with a limiter at the end. It knows nothing of SDL, so tests and
// benchmarks render it offline; the audio device calls `render` from its own thread.
#pragma once

#include "client/platform/spsc_queue.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvex::platform {

inline constexpr int kMixRate = 48000;
inline constexpr std::size_t kMixChannels = 2;
inline constexpr std::size_t kVoiceCount = 32;
inline constexpr std::size_t kCommandQueueSize = 256;
// A voice cut off (taken for a new sound, or every voice at `stop_all`) fades out over this
// many frames (5 ms) instead of stopping dead, which would click.
inline constexpr std::uint32_t kFadeFrames = 240;
// Taken voices fade out here, beside the voices, so the new sound starts at once.
inline constexpr std::size_t kTailCount = 8;

using SoundId = std::uint32_t;
// Mono samples at `kMixRate`, one buffer per sound, indexed by `SoundId`.
using SoundBank = std::vector<std::vector<float>>;

struct PlayCommand {
  SoundId sound = 0;
  // Linear, with the distance fade and the master volume already multiplied in.
  float gain = 1.0f;
  float pan = 0.0f;     // -1 full left, 1 full right
  float muffle = 0.0f;  // 0 in the open, 1 fully behind a wall: a low-pass and some level lost
  float pitch = 1.0f;   // playback rate, for a little variation between repeats
};

struct MixCommand {
  enum class Kind : unsigned char { Play, StopAll };
  Kind kind = Kind::Play;
  PlayCommand play;
};

class Mixer {
 public:
  // The bank must not change while the mixer lives: voices read it from the audio thread.
  explicit Mixer(SoundBank bank);
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // The frame loop's side: never blocks; a full queue drops the command and counts it.
  Pushed play(const PlayCommand& command);
  // Fades every voice out from the start of the next buffer (leaving a match).
  Pushed stop_all();
  std::uint64_t dropped() const { return queue_.dropped(); }

  // The audio thread's side: fills `out` (interleaved left, right) with the next frames. Takes
  // no lock and allocates nothing. Commands queued before the call start at its first frame.
  void render(std::span<float> out);
  // Forgets every queued command and silences every voice. The consumer's side too: only while
  // no device renders, as when one is (re)opened paused, so that what was asked while there
  // was none does not start all at once.
  void discard();

  // Voices sounding at the end of the last buffer rendered, not counting the tails of voices
  // taken; readable from any thread.
  std::size_t voices_playing() const { return playing_.load(std::memory_order_relaxed); }
  const SoundBank& bank() const { return bank_; }

 private:
  struct Voice {
    const float* samples = nullptr;
    std::uint64_t length = 0;    // in samples
    std::uint64_t position = 0;  // 32.32 fixed point, in samples
    std::uint64_t step = 0;      // 32.32 fixed point; 1 << 32 plays at the bank's rate
    float left = 0.0f;
    float right = 0.0f;
    float loudness = 0.0f;  // the louder channel's gain, to choose a voice to take
    float cutoff = 1.0f;    // one-pole coefficient; 1 lets everything through
    float stage1 = 0.0f;
    float stage2 = 0.0f;
    std::uint64_t started = 0;
    std::uint32_t fade_left = 0;  // frames of fading out still to play; 0 is not fading
    bool active = false;
  };

  void start(const PlayCommand& command);
  Voice& free_voice();
  // Mixes one voice into `out`; false once it has ended.
  static bool mix(Voice& v, float* out, std::size_t frames);
  void limit(std::span<float> out);

  SoundBank bank_;
  SpscQueue<MixCommand, kCommandQueueSize> queue_;
  std::array<Voice, kVoiceCount> voices_{};
  std::array<Voice, kTailCount> tails_{};
  std::uint64_t started_ = 0;
  float limiter_gain_ = 1.0f;
  std::atomic<std::size_t> playing_{0};
};

}  // namespace tarvex::platform
