// One frame of a practice match: the driver around the practice world that decides when
// the player fires, reloads and restarts, brings targets back, and turns the world's events
// into effect cues. The screen around it (pause menu, camera, keys) calls it once per frame
// while the pause menu is closed.
#pragma once

#include <vector>

#include "client/match/effects.hpp"
#include "client/match/heard.hpp"
#include "core/rng.hpp"
#include "core/rules/input_state.hpp"
#include "core/rules/world.hpp"

namespace tarvex::practice {

inline constexpr float kHealDelay = 5.0f;  // seconds after the last hit before healing starts
inline constexpr float kHealTime = 7.5f;   // seconds a heal from nothing to full would take

enum class Enter { NotPressed, Pressed };

// Runs one tick. `input` is the frame's controls with the pointer-over-button rule already
// applied; dt is the frame time as the framework reports it. Pellet spread and effect
// particles draw from `rng`, and so does the new chain when Enter restarts a won match.
// Appends to `sounds` what the frame makes heard; `stride` carries the player's footsteps
// between frames.
void tick(world::World& world, Effects& effects, const InputState& input, float dt, Enter enter,
          Rng& rng, heard::Stride& stride, std::vector<heard::Sound>& sounds);

// The effect cues for the world's current events, in order (the player is the local one).
std::vector<Cue> cues(const world::World& world);
// The sounds of the world's current events that no cue carries: the next weapon, the pan win.
void event_sounds(const world::World& world, std::vector<heard::Sound>& out);

}  // namespace tarvex::practice
