#include "core/content/sounds.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace tarvex {

namespace {

// One name per thing the game is heard to do.
constexpr std::array<std::string_view, 27> kRequired = {
    "shot_smg",      "shot_assault_rifle",
    "shot_dmr",      "shot_sniper",
    "shot_shotgun",  "shot_pistol",
    "swing_pan",     "hit_dealt",
    "hit_taken",     "kill",
    "death",         "pan_win",
    "new_weapon",    "reload_start",
    "reload_end",    "empty_trigger",
    "respawn",       "match_start",
    "match_win",     "match_loss",
    "match_draw",    "menu_hover",
    "menu_click",    "player_joined",
    "step_walk",     "step_sprint",
    "bullet_impact",
};

struct Range {
  std::string_view field;
  float SoundDef::*member;
  float lo;
  float hi;
};

// Wide enough for every sound the game wants, narrow enough that none can be inaudible by
// accident, hurt, or take long to make.
constexpr std::array<Range, 21> kRanges = {{
    {"pitch", &SoundDef::pitch, 20.0f, 20000.0f},
    {"slide", &SoundDef::slide, 0.0f, 20000.0f},
    {"step", &SoundDef::step, 0.25f, 4.0f},
    {"step_time", &SoundDef::step_time, 0.0f, 2.0f},
    {"vibrato", &SoundDef::vibrato, 0.0f, 12.0f},
    {"vibrato_rate", &SoundDef::vibrato_rate, 0.0f, 50.0f},
    {"attack", &SoundDef::attack, 0.0f, 2.0f},
    {"decay", &SoundDef::decay, 0.0f, 3.0f},
    {"sustain", &SoundDef::sustain, 0.0f, 1.0f},
    {"release", &SoundDef::release, 0.0f, 3.0f},
    {"length", &SoundDef::length, 0.005f, 3.0f},
    {"noise", &SoundDef::noise, 0.0f, 1.0f},
    {"ring", &SoundDef::ring, 0.0f, 1.0f},
    {"ring_ratio", &SoundDef::ring_ratio, 0.1f, 16.0f},
    {"punch", &SoundDef::punch, 0.0f, 1.0f},
    {"punch_pitch", &SoundDef::punch_pitch, 20.0f, 2000.0f},
    {"punch_decay", &SoundDef::punch_decay, 0.001f, 1.0f},
    {"highpass", &SoundDef::highpass, 0.0f, 20000.0f},
    {"lowpass", &SoundDef::lowpass, 20.0f, 20000.0f},
    {"resonance", &SoundDef::resonance, 0.0f, 0.95f},
    {"volume", &SoundDef::volume, 0.0f, 1.0f},
}};

std::optional<std::string> sound_fault(const SoundDef& s) {
  if (s.name.empty()) return "a sound needs a name";
  for (const Range& r : kRanges) {
    const float v = s.*(r.member);
    // Written so that NaN is out of range too.
    if (!(v >= r.lo && v <= r.hi)) {
      return fmt::format("{}: {} must be from {} to {}", s.name, r.field, r.lo, r.hi);
    }
  }
  if (s.attack + s.decay + s.release > s.length) {
    return fmt::format("{}: attack, decay and release must fit in the length", s.name);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> SoundBook::validate() const {
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    if (auto fault = sound_fault(sounds[i])) return fault;
    for (std::size_t j = 0; j < i; ++j) {
      if (sounds[j].name == sounds[i].name) {
        return fmt::format("sound \"{}\" is named twice", sounds[i].name);
      }
    }
  }
  for (const std::string_view name : kRequired) {
    if (!find(name)) return fmt::format("missing sound \"{}\", which the game plays", name);
  }
  return std::nullopt;
}

const SoundDef* SoundBook::find(std::string_view name) const {
  const auto it = std::find_if(sounds.begin(), sounds.end(),
                               [name](const SoundDef& s) { return s.name == name; });
  return it == sounds.end() ? nullptr : &*it;
}

namespace sounds {

std::span<const std::string_view> required() {
  return kRequired;
}

std::string_view shot(Category category) {
  switch (category) {
    case Category::Smg:
      return "shot_smg";
    case Category::AssaultRifle:
      return "shot_assault_rifle";
    case Category::Dmr:
      return "shot_dmr";
    case Category::Sniper:
      return "shot_sniper";
    case Category::Shotgun:
      return "shot_shotgun";
    case Category::Pistol:
      return "shot_pistol";
    case Category::Melee:
      return "swing_pan";
  }
  return "shot_smg";
}

}  // namespace sounds
}  // namespace tarvex
