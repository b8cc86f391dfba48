// The keyboard and mouse of one frame, read into the controls a match runs on, through the
// player's bindings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/platform/input.hpp"
#include "client/platform/keys.hpp"
#include "core/rules/input_state.hpp"

namespace tarvex {

// Every action the controls read, each bound to one key or mouse button.
enum class Action : std::uint8_t { Up, Down, Left, Right, Sprint, Reload, Pause, Fire };
inline constexpr std::size_t kActionCount = 8;
inline constexpr std::array<Action, kActionCount> kActions = {
    Action::Up,     Action::Down,   Action::Left,  Action::Right,
    Action::Sprint, Action::Reload, Action::Pause, Action::Fire};

// How the settings file names the action ("up"), and how the screen does ("Move up").
std::string_view file_name(Action action);
std::string_view screen_name(Action action);

struct Bindings {
  // Positions, so that an AZERTY player moves with Z, Q, S, D as a QWERTY one with W, A, S, D.
  std::array<platform::Control, kActionCount> controls = {
      platform::Key::W,      platform::Key::S,           platform::Key::A,
      platform::Key::D,      platform::Key::LeftShift,   platform::Key::R,
      platform::Key::Escape, platform::MouseButton::Left};

  const platform::Control& operator[](Action a) const {
    return controls[static_cast<std::size_t>(a)];
  }
  platform::Control& operator[](Action a) { return controls[static_cast<std::size_t>(a)]; }
  friend bool operator==(const Bindings&, const Bindings&) = default;
};

// A Shift, Ctrl, Alt or system key counts on either side of the keyboard: players think of
// "Shift", and the one under the other hand must not stop working when bound.
bool held(const platform::Input& input, platform::Control control);
bool pressed(const platform::Input& input, platform::Control control);

// The name a hint gives the control: the layout's label, with the two sides of a modifier as
// one ("Shift"), and the short words players know ("Esc", "Left click").
std::string hint_name(platform::Control control);

// `aim_at` is the pointer's floor position in metres.
InputState read_controls(const platform::Input& input, Vec2 aim_at, const Bindings& bindings = {});

// Whether the match's pause panel is asked for: the bound key, and Escape whatever is bound.
bool pause_pressed(const platform::Input& input, const Bindings& bindings);

// The controls with every action let go but the aim kept: what a match receives while the
// pause menu is open or the pointer rests on a HUD button.
InputState suppressed(const InputState& controls);

}  // namespace tarvex
