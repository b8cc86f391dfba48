#include "client/ui/controls.hpp"

#include <optional>

namespace tarvex {

using platform::Control;
using platform::Key;
using platform::MouseButton;

namespace {

// The other side's key of a modifier; nothing for any other key.
std::optional<Key> twin(Key key) {
  switch (key) {
    case Key::LeftShift:
      return Key::RightShift;
    case Key::RightShift:
      return Key::LeftShift;
    case Key::LeftCtrl:
      return Key::RightCtrl;
    case Key::RightCtrl:
      return Key::LeftCtrl;
    case Key::LeftAlt:
      return Key::RightAlt;
    case Key::RightAlt:
      return Key::LeftAlt;
    case Key::LeftGui:
      return Key::RightGui;
    case Key::RightGui:
      return Key::LeftGui;
    default:
      return std::nullopt;
  }
}

template <class Test>
bool either_side(Control control, Test test) {
  if (const auto* button = std::get_if<MouseButton>(&control)) return test(*button);
  const Key key = std::get<Key>(control);
  const auto other = twin(key);
  return test(key) || (other && test(*other));
}

}  // namespace

std::string_view file_name(Action action) {
  constexpr std::array<std::string_view, kActionCount> names = {
      "up", "down", "left", "right", "sprint", "reload", "pause", "fire"};
  return names[static_cast<std::size_t>(action)];
}

std::string_view screen_name(Action action) {
  constexpr std::array<std::string_view, kActionCount> names = {
      "Move up", "Move down", "Move left", "Move right", "Sprint", "Reload", "Pause", "Fire"};
  return names[static_cast<std::size_t>(action)];
}

bool held(const platform::Input& input, Control control) {
  return either_side(control, [&](auto c) { return input.held(c); });
}

bool pressed(const platform::Input& input, Control control) {
  return either_side(control, [&](auto c) { return input.pressed(c); });
}

std::string hint_name(Control control) {
  if (const auto* button = std::get_if<MouseButton>(&control)) {
    switch (*button) {
      case MouseButton::Left:
        return "Left click";
      case MouseButton::Right:
        return "Right click";
      case MouseButton::Middle:
        return "Middle click";
      default:
        return platform::position_name(control);
    }
  }
  // As keyboards print it.
  if (control == Control{Key::Escape}) return "Esc";
  if (const auto* key = std::get_if<Key>(&control); key && twin(*key)) {
    std::string name = platform::label(control);
    for (std::string_view side : {"Left ", "Right "}) {
      if (name.starts_with(side)) return name.substr(side.size());
    }
    return name;
  }
  return platform::label(control);
}

InputState read_controls(const platform::Input& input, Vec2 aim_at, const Bindings& bindings) {
  const auto axis = [&](Action plus, Action minus) {
    return (held(input, bindings[plus]) ? 1.0f : 0.0f) -
           (held(input, bindings[minus]) ? 1.0f : 0.0f);
  };
  InputState controls;
  controls.move_axis = {axis(Action::Right, Action::Left), axis(Action::Up, Action::Down)};
  controls.sprint = held(input, bindings[Action::Sprint]);
  controls.aim_at = aim_at;
  controls.fire_held = held(input, bindings[Action::Fire]);
  controls.fire_pressed = pressed(input, bindings[Action::Fire]);
  controls.reload = pressed(input, bindings[Action::Reload]);
  return controls;
}

bool pause_pressed(const platform::Input& input, const Bindings& bindings) {
  return input.pressed(Key::Escape) || pressed(input, bindings[Action::Pause]);
}

InputState suppressed(const InputState& controls) {
  InputState quiet;
  quiet.aim_at = controls.aim_at;
  return quiet;
}

}  // namespace tarvex
