// The game's sounds on their way to the sound card: made once at start-up from the content's
// records, and each frame the sounds the screens asked for, placed around the listener and
// handed to the mixer.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "client/match/heard.hpp"
#include "client/platform/audio_mixer.hpp"
#include "core/content/sounds.hpp"

namespace tarvex::audio {

// Every sound of the book at the mixer's rate, indexed as the book is.
platform::SoundBank bank(const SoundBook& book);

// The bank's sound for each `GameSound`, found by name once, so that no frame looks one up.
using SoundIds = std::array<std::optional<platform::SoundId>, kGameSoundCount>;
SoundIds ids_of(const SoundBook& book);

// The player's volumes as gains: the master over everything, the effects over every sound but
// the menus' own; muted plays nothing.
struct Volume {
  float master = 1.0f;
  float effects = 1.0f;
  bool mute = false;
};

// The frame loop's end of the mixer. Without a mixer (tests, a program that made none) the
// sounds are only dropped.
struct Ears {
  platform::Mixer* mixer = nullptr;
  SoundIds ids{};
  std::vector<heard::Sound> pending;
  Volume volume;

  // Places every pending sound for `listener`, plays those heard, and forgets them all.
  void hear(const heard::Listener& listener);
  // Fades out everything sounding, as a match is left; what is pending still plays after.
  void hush();
};

}  // namespace tarvex::audio
