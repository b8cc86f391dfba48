#include "client/app/audio.hpp"

namespace tarvex::audio {

platform::SoundBank bank(const SoundBook& book) {
  return synthesise_all(book, platform::kMixRate);
}

SoundIds ids_of(const SoundBook& book) {
  SoundIds ids{};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string_view name = name_of(static_cast<GameSound>(i));
    for (std::size_t k = 0; k < book.sounds.size(); ++k) {
      if (book.sounds[k].name == name) ids[i] = static_cast<platform::SoundId>(k);
    }
  }
  return ids;
}

namespace {
bool of_the_menus(GameSound sound) {
  return sound == GameSound::MenuHover || sound == GameSound::MenuClick;
}
}  // namespace

void Ears::hear(const heard::Listener& listener) {
  if (mixer && !volume.mute) {
    for (const heard::Sound& sound : pending) {
      const auto heard = heard::place(sound, listener);
      const auto i = static_cast<std::size_t>(sound.sound);
      if (!heard || i >= ids.size() || !ids[i]) continue;
      const float gain =
          heard->gain * volume.master * (of_the_menus(sound.sound) ? 1.0f : volume.effects);
      // A sound at no level would only take a voice from one that is heard.
      if (!(gain > 0.0f)) continue;
      mixer->play(platform::PlayCommand{*ids[i], gain, heard->pan, heard->muffle, heard->pitch});
    }
  }
  pending.clear();
}

void Ears::hush() {
  if (mixer) mixer->stop_all();
}

}  // namespace tarvex::audio
