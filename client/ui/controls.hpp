// The keyboard and mouse of one frame, read into the controls a match runs on.
#pragma once

#include "client/platform/input.hpp"
#include "core/rules/input_state.hpp"

namespace tarvex {

// `aim_at` is the pointer's floor position in metres.
InputState read_controls(const platform::Input& input, Vec2 aim_at);

// The controls with every action let go but the aim kept: what a match receives while the
// pause menu is open or the pointer rests on a HUD button.
InputState suppressed(const InputState& controls);

}  // namespace tarvex
