#include "client/app/audio.hpp"

#include <algorithm>

namespace tarvex::audio {

platform::SoundBank bank(const SoundBook& book) {
  return synthesise_all(book, platform::kMixRate);
}

void Ears::hear(const heard::Listener& listener) {
  if (mixer) {
    for (const heard::Sound& sound : pending) {
      const auto heard = heard::place(sound, listener);
      if (!heard) continue;
      // 27 names: a search is cheaper than keeping a map in step with the book.
      const auto it = std::find(names.begin(), names.end(), heard->name);
      if (it == names.end()) continue;
      mixer->play(platform::PlayCommand{static_cast<platform::SoundId>(it - names.begin()),
                                        heard->gain, heard->pan, heard->muffle, heard->pitch});
    }
  }
  pending.clear();
}

}  // namespace tarvex::audio
