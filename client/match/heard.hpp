// What the player hears of a match, as plain data: which sound, and how loud, how far to each
// side and how muffled it is from where the player stands. The app hands these to the mixer;
// nothing here knows of the sound card.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "client/match/effects.hpp"
#include "core/content/map.hpp"
#include "core/content/sounds.hpp"
#include "core/content/weapons.hpp"
#include "core/rules/input_state.hpp"
#include "core/vec2.hpp"

namespace tarvex::heard {

// A sound some cue asks for: in the world at `at`, or with no place (the player's own markers,
// the match's start and end), which is heard in the middle at full level.
struct Sound {
  GameSound sound = GameSound::MenuClick;
  std::optional<Vec2> at;
  float level = 1.0f;
  friend bool operator==(const Sound&, const Sound&) = default;
};

// What the mixer is to play: the pan is constant-power in the mixer, so it is only a position.
struct Heard {
  GameSound sound = GameSound::MenuClick;
  float gain = 1.0f;
  float pan = 0.0f;     // -1 left, 1 right
  float muffle = 0.0f;  // 0 in the open, 1 fully behind a wall
  float pitch = 1.0f;
};

// Where the player hears from: the eye of the local player, never the camera with its shake and
// kick; `reach` is the distance from the eye to the view's side edge, beyond which nothing is
// heard; `pieces` decide what is behind a wall, as the sight shadow does.
struct Listener {
  Vec2 eye;
  float reach = 20.0f;
  std::span<const Piece> pieces;
};

// A moderate master level until the settings have a volume.
inline constexpr float kMasterLevel = 0.5f;
// Distance at which a sound has lost half its level.
inline constexpr float kHalfLevelDistance = 4.0f;
// What a wall between takes: most of the highs and some of the level.
inline constexpr float kWallMuffle = 0.8f;
inline constexpr float kWallLevel = 0.6f;
// Footsteps: a step every this many metres walked, and a sprint is faster than this.
inline constexpr float kStepLength = 1.6f;
inline constexpr float kSprintSpeed = 5.5f;  // between the walk (4.5) and the sprint (6.5)

// Nothing when the sound is out of hearing.
std::optional<Heard> place(const Sound& sound, const Listener& listener);

// The sounds of effect cues, appended in order. Banners and notices make none: their sources
// ask for the sound they mean themselves.
void of(std::span<const Cue> cues, std::vector<Sound>& out);

// Walked distance carried between frames for one body, so steps keep their rhythm.
struct Stride {
  float walked = 0.0f;
};
// A footstep when `moved` over `dt` completes a stride; sprint or walk from the speed.
std::optional<Sound> step(Stride& stride, Vec2 from, Vec2 to, float dt);
// Your own steps are quieter than others' would be: they say you move, not who is coming.
inline constexpr float kOwnStepLevel = 0.5f;

// The player's own gun as the ear follows it, from the practice world or from the snapshots,
// so that both modes sound alike.
struct Gun {
  std::uint32_t ammo = 0;
  FireMode mode = FireMode::Auto;
  bool reloading = false;
  std::uint64_t slot = 0;
  bool alive = true;
};
// A press on an empty magazine clicks. The server sends nothing for it, so it is decided here
// from the ammo in both modes.
void trigger(const Gun& gun, const InputState& input, std::vector<Sound>& out);
// A reload that started or ended between two looks at the gun. A new weapon drops the reload
// with the old one, and so does dying: neither is a reload ended.
void reload(const Gun& before, const Gun& after, std::vector<Sound>& out);

}  // namespace tarvex::heard
