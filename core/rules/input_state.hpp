// The controls of one frame: what the practice world reads and the input message carries.
#pragma once

#include "core/vec2.hpp"

namespace tarvex {

struct InputState {
  // Not normalised: x +1 east (D) / -1 west (A); z +1 north (W) / -1 south (S).
  Vec2 move_axis;
  bool sprint = false;
  Vec2 aim_at;  // the floor point under the pointer, metres
  bool fire_held = false;
  bool fire_pressed = false;
  bool reload = false;

  friend bool operator==(const InputState&, const InputState&) = default;
};

}  // namespace tarvex
