// The game's sounds as short parameter records, checked, and turned into samples by the game
// itself: no recorded sound is shipped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/content/weapons.hpp"

namespace tarvex {

enum class Shape { Sine, Square, Triangle, Saw, Noise };

std::string_view name_of(Shape shape);

// One sound. Times are seconds, pitches Hz, levels 0..1. The oscillator runs at `pitch`,
// glides (evenly in octaves) towards `slide` by the end of the sound, and is multiplied by
// `step` every `step_time` for little jingles. The envelope rises over `attack`, falls to
// `sustain` over `decay`, holds, and fades out over the last `release` of `length`. `noise`
// blends white noise into the oscillator, `ring` blends in the oscillator times a sine at
// `ring_ratio` times its pitch (a metallic, bell-like colour), and `punch` adds a low thump
// at `punch_pitch` dying away over `punch_decay`. The sum goes through a high-pass at
// `highpass` (0 is off) and a resonant low-pass at `lowpass`, and is scaled so that its
// loudest sample is `volume`.
struct SoundDef {
  std::string name;
  Shape shape = Shape::Sine;
  float pitch = 440.0f;
  float slide = 0.0f;  // the pitch reached at the end; 0 keeps `pitch`
  float step = 1.0f;
  float step_time = 0.0f;  // 0 is no steps
  float vibrato = 0.0f;    // depth in semitones
  float vibrato_rate = 6.0f;
  float attack = 0.0f;
  float decay = 0.0f;
  float sustain = 1.0f;
  float release = 0.0f;
  float length = 0.1f;
  float noise = 0.0f;
  float ring = 0.0f;
  float ring_ratio = 1.5f;
  float punch = 0.0f;
  float punch_pitch = 60.0f;
  float punch_decay = 0.05f;
  float highpass = 0.0f;
  float lowpass = 20000.0f;
  float resonance = 0.0f;
  float volume = 0.5f;
};

struct SoundBook {
  std::vector<SoundDef> sounds;

  // The first fault as one line: a value out of range, a name used twice, or a sound a cue
  // needs that is not there.
  std::optional<std::string> validate() const;
  const SoundDef* find(std::string_view name) const;
};

// Every thing the game is heard to do. Each is played by the sound of its name (`name_of`),
// which every book must have; a book may hold more, for sounds a later version plays.
enum class GameSound : std::uint8_t {
  ShotSmg,
  ShotAssaultRifle,
  ShotDmr,
  ShotSniper,
  ShotShotgun,
  ShotPistol,
  SwingPan,
  HitDealt,
  HitTaken,
  Kill,
  Death,
  PanWin,
  NewWeapon,
  ReloadStart,
  ReloadEnd,
  EmptyTrigger,
  Respawn,
  MatchStart,
  MatchWin,
  MatchLoss,
  MatchDraw,
  MenuHover,
  MenuClick,
  PlayerJoined,
  StepWalk,
  StepSprint,
  BulletImpact,
};
inline constexpr std::size_t kGameSoundCount = 27;

// The sound's name in the book: "shot_smg", "menu_click", ...
std::string_view name_of(GameSound sound);

namespace sounds {

// The names of every `GameSound`, in its order; a book must have them all.
std::span<const std::string_view> required();
// The shot a weapon of that category fires (the pan's swing for melee).
GameSound shot(Category category);

// Reads and validates a sounds text; errors are the reader's or validation's text, unprefixed.
std::expected<SoundBook, std::string> parse(std::string_view text);

}  // namespace sounds

inline constexpr int kSoundRate = 48000;

// The sound as mono samples in [-1, 1] at `sample_rate`, round(length * rate) of them;
// the same record always gives the same samples. Allocates only the result. A record that
// has not passed validation may give silence or no samples, never more than full scale.
std::vector<float> synthesise(const SoundDef& sound, int sample_rate);
// Every sound of the book, in the book's order.
std::vector<std::vector<float>> synthesise_all(const SoundBook& book, int sample_rate);

}  // namespace tarvex
