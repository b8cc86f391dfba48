// What the player can change and keep: the volumes, the window, the frame cap and the keys. The
// file is one record of the notation holding only what differs from the defaults, for example
// (effects_volume: 30, up: "I"), with keys by their position's name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/platform/display_mode.hpp"
#include "client/ui/controls.hpp"

namespace tarvex {

inline constexpr std::uint32_t kMostVolume = 100;

struct Settings {
  std::uint32_t master_volume = kMostVolume;  // percent
  std::uint32_t effects_volume = kMostVolume;
  bool mute = false;
  platform::WindowMode window = platform::WindowMode::Windowed;
  platform::FrameCap frame_cap = platform::FrameCap::Display;
  Bindings keys;
  friend bool operator==(const Settings&, const Settings&) = default;
};

namespace settings {

struct Read {
  Settings settings;
  // What was wrong, in one line: the whole record (then every setting is the default), or
  // each bad value (then only that setting is).
  std::optional<std::string> problem;
};

// Never fails: whatever the text, some settings come out.
Read read(std::string_view text);
// The record of what differs from the defaults, which `read` gives back unchanged.
std::string write(const Settings& settings);

// How the frame cap and window mode are named in the file ("Vsync", "144", "Fullscreen").
std::string_view cap_name(platform::FrameCap cap);
std::string_view mode_name(platform::WindowMode mode);

}  // namespace settings
}  // namespace tarvex
