// How sounds are written in the record notation: the shapes' names and the fields of a sound,
// which the checks name in their messages too.
#pragma once

#include "core/content/sounds.hpp"
#include "core/notation/rec.hpp"

namespace tarvex::rec {

template <>
struct Enum<Shape> {
  static constexpr std::array<std::string_view, 5> names = {"Sine", "Square", "Triangle", "Saw",
                                                            "Noise"};
};

template <>
struct Record<SoundDef> {
  static constexpr std::string_view name = "SoundDef";
  static constexpr auto fields = std::tuple{
      field("name", &SoundDef::name),
      field("shape", &SoundDef::shape),
      field("pitch", &SoundDef::pitch),
      field("slide", &SoundDef::slide, Presence::Optional),
      field("step", &SoundDef::step, Presence::Optional),
      field("step_time", &SoundDef::step_time, Presence::Optional),
      field("vibrato", &SoundDef::vibrato, Presence::Optional),
      field("vibrato_rate", &SoundDef::vibrato_rate, Presence::Optional),
      field("attack", &SoundDef::attack, Presence::Optional),
      field("decay", &SoundDef::decay, Presence::Optional),
      field("sustain", &SoundDef::sustain, Presence::Optional),
      field("release", &SoundDef::release, Presence::Optional),
      field("length", &SoundDef::length),
      field("noise", &SoundDef::noise, Presence::Optional),
      field("ring", &SoundDef::ring, Presence::Optional),
      field("ring_ratio", &SoundDef::ring_ratio, Presence::Optional),
      field("punch", &SoundDef::punch, Presence::Optional),
      field("punch_pitch", &SoundDef::punch_pitch, Presence::Optional),
      field("punch_decay", &SoundDef::punch_decay, Presence::Optional),
      field("highpass", &SoundDef::highpass, Presence::Optional),
      field("lowpass", &SoundDef::lowpass, Presence::Optional),
      field("resonance", &SoundDef::resonance, Presence::Optional),
      field("volume", &SoundDef::volume),
  };
};

}  // namespace tarvex::rec
