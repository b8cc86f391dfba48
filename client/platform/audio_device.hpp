// The sound card: SDL's default audio output at 48 kHz stereo, fed by a `Mixer` from SDL's audio
// thread. Having no device is a state, never a failure: the game then plays silently.
#pragma once

#include "client/platform/audio_mixer.hpp"

#include <cstdint>
#include <memory>
#include <span>

namespace tarvex::platform {

enum class Mute : unsigned char { No, Yes };

enum class AudioState : unsigned char {
  Playing,
  Muted,   // asked for silence; no device is opened
  Silent,  // no device could be opened, or it went away: nothing is heard until one comes
};

// What the window's event pump saw happen to the system's audio outputs in a frame.
struct AudioDeviceChange {
  enum class Kind : unsigned char { Added, Removed };
  Kind kind = Kind::Added;
  // SDL's device index for an addition, the opened device's id for a removal.
  std::uint32_t which = 0;
};

inline constexpr int kDeviceBufferFrames = 512;

class AudioDevice {
 public:
  // Opens the default output for `mixer`, which must outlive the device. Without one it says
  // why in one line on standard error and stays silent.
  static AudioDevice open(Mixer& mixer, Mute mute);
  AudioDevice(AudioDevice&&) noexcept;
  AudioDevice& operator=(AudioDevice&&) noexcept;
  ~AudioDevice();

  // Follows a device unplugged or a new default: the output is closed and the default opened
  // again, keeping the mixer (voices may be cut short). Silent while there is none.
  void follow(std::span<const AudioDeviceChange> changes);

  AudioState state() const;

 private:
  struct Impl;
  explicit AudioDevice(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvex::platform
