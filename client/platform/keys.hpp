// Names for keys and mouse buttons: the position's own name, which is what the settings file
// keeps (the same on every layout), and the label the player's layout prints on that key,
// which is what the screen shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/platform/input.hpp"

namespace tarvex::platform {

// What an action can be bound to: a key by its position, or a mouse button.
using Control = std::variant<Key, MouseButton>;

// The position's name as SDL gives it ("W", "Left Shift", "Left Mouse"); empty for a scancode
// SDL has no name for.
std::string position_name(Control control);
// The control a position name stands for, in any case; nothing for a name no key has.
std::optional<Control> control_named(std::string_view name);
// What the player's layout prints on the key ("Z" for the W position on AZERTY), falling back
// to the position's name where the layout says nothing (or the video system is not running).
std::string label(Control control);

}  // namespace tarvex::platform
