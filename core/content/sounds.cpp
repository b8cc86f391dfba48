#include "core/content/sounds.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <type_traits>

#include <fmt/format.h>

#include "core/content/sounds_records.hpp"

namespace tarvex {

namespace {

// One name per `GameSound`, in its order.
constexpr std::array<std::string_view, kGameSoundCount> kRequired = {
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
  float SoundDef::*member;
  float lo;
  float hi;
};

// Wide enough for every sound the game wants, narrow enough that none can be inaudible by
// accident, hurt, or take long to make.
constexpr std::array<Range, 21> kRanges = {{
    {&SoundDef::pitch, 20.0f, 20000.0f},    {&SoundDef::slide, 0.0f, 20000.0f},
    {&SoundDef::step, 0.25f, 4.0f},         {&SoundDef::step_time, 0.0f, 2.0f},
    {&SoundDef::vibrato, 0.0f, 12.0f},      {&SoundDef::vibrato_rate, 0.0f, 50.0f},
    {&SoundDef::attack, 0.0f, 2.0f},        {&SoundDef::decay, 0.0f, 3.0f},
    {&SoundDef::sustain, 0.0f, 1.0f},       {&SoundDef::release, 0.0f, 3.0f},
    {&SoundDef::length, 0.005f, 3.0f},      {&SoundDef::noise, 0.0f, 1.0f},
    {&SoundDef::ring, 0.0f, 1.0f},          {&SoundDef::ring_ratio, 0.1f, 16.0f},
    {&SoundDef::punch, 0.0f, 1.0f},         {&SoundDef::punch_pitch, 20.0f, 2000.0f},
    {&SoundDef::punch_decay, 0.001f, 1.0f}, {&SoundDef::highpass, 0.0f, 20000.0f},
    {&SoundDef::lowpass, 20.0f, 20000.0f},  {&SoundDef::resonance, 0.0f, 0.95f},
    {&SoundDef::volume, 0.0f, 1.0f},
}};

// The record's own name for a field, so that a message names it as the file does.
std::string_view field_name(float SoundDef::*member) {
  std::string_view name;
  std::apply(
      [&](const auto&... f) {
        const auto match = [&](const auto& field) {
          if constexpr (std::is_same_v<decltype(field.member), float SoundDef::*>) {
            if (field.member == member) name = field.name;
          }
        };
        (match(f), ...);
      },
      rec::Record<SoundDef>::fields);
  return name;
}

std::optional<std::string> sound_fault(const SoundDef& s) {
  if (s.name.empty()) return "a sound needs a name";
  for (const Range& r : kRanges) {
    const float v = s.*(r.member);
    // Written so that NaN is out of range too.
    if (!(v >= r.lo && v <= r.hi)) {
      return fmt::format("{}: {} must be from {} to {}", s.name, field_name(r.member), r.lo, r.hi);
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

std::string_view name_of(GameSound sound) {
  const auto i = static_cast<std::size_t>(sound);
  return i < kRequired.size() ? kRequired[i] : std::string_view{};
}

namespace sounds {

std::span<const std::string_view> required() {
  return kRequired;
}

GameSound shot(Category category) {
  switch (category) {
    case Category::Smg:
      return GameSound::ShotSmg;
    case Category::AssaultRifle:
      return GameSound::ShotAssaultRifle;
    case Category::Dmr:
      return GameSound::ShotDmr;
    case Category::Sniper:
      return GameSound::ShotSniper;
    case Category::Shotgun:
      return GameSound::ShotShotgun;
    case Category::Pistol:
      return GameSound::ShotPistol;
    case Category::Melee:
      return GameSound::SwingPan;
  }
  return GameSound::ShotSmg;
}

}  // namespace sounds
}  // namespace tarvex
