// The game's sounds on their way to the sound card: made once at start-up from the content's
// records, and each frame the sounds the screens asked for, placed around the listener and
// handed to the mixer.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "client/match/heard.hpp"
#include "client/platform/audio_mixer.hpp"
#include "core/content/sounds.hpp"

namespace tarvex::audio {

// Every sound of the book at the mixer's rate, indexed as the book is.
platform::SoundBank bank(const SoundBook& book);

// The frame loop's end of the mixer. Without a mixer (tests, a program that made none) the
// sounds are only dropped.
struct Ears {
  platform::Mixer* mixer = nullptr;
  std::vector<std::string> names;  // by SoundId
  std::vector<heard::Sound> pending;

  // Places every pending sound for `listener`, plays those heard, and forgets them all.
  void hear(const heard::Listener& listener);
};

}  // namespace tarvex::audio
