/*
 * Samples the keys and mouse buttons into an InputState, and can reduce one to its aim alone.
 */
#include "client/ui/controls.hpp"

namespace tarvex {

using platform::Key;
using platform::MouseButton;

InputState read_controls(const platform::Input& input, Vec2 aim_at) {
  const auto axis = [&](Key plus, Key minus) {
    // Opposite keys held together cancel to 0; two axes at once give a vector longer than 1, which
    // bodies::velocity scales down.
    return (input.held(plus) ? 1.0f : 0.0f) - (input.held(minus) ? 1.0f : 0.0f);
  };
  InputState controls;
  controls.move_axis = {axis(Key::D, Key::A), axis(Key::W, Key::S)};
  controls.sprint = input.held(Key::LeftShift) || input.held(Key::RightShift);
  controls.aim_at = aim_at;
  controls.fire_held = input.held(MouseButton::Left);
  controls.fire_pressed = input.pressed(MouseButton::Left);
  controls.reload = input.pressed(Key::R);
  return controls;
}

InputState suppressed(const InputState& controls) {
  InputState quiet;
  quiet.aim_at = controls.aim_at;
  return quiet;
}

}  // namespace tarvex
