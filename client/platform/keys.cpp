#include "client/platform/keys.hpp"

#include <SDL.h>

#include <array>
#include <cctype>
#include <string>

namespace tarvex::platform {

namespace {

// SDL names no mouse button; these read like its key names.
constexpr std::array<std::string_view, kMouseButtonCount> kMouseNames = {
    "Left Mouse", "Right Mouse", "Middle Mouse", "Mouse 4", "Mouse 5"};

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::string position_name(Control control) {
  if (const auto* button = std::get_if<MouseButton>(&control)) {
    const auto i = static_cast<std::size_t>(*button);
    return i < kMouseNames.size() ? std::string(kMouseNames[i]) : std::string();
  }
  const auto code = static_cast<int>(std::get<Key>(control));
  if (code <= 0 || code >= SDL_NUM_SCANCODES) return {};
  return SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
}

std::optional<Control> control_named(std::string_view name) {
  // Names are short; a long text or one with a NUL is no name at all (SDL reads C strings).
  if (name.empty() || name.size() > 64 || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kMouseNames.size(); ++i) {
    if (same_letters(name, kMouseNames[i])) return static_cast<MouseButton>(i);
  }
  const std::string text(name);
  const SDL_Scancode code = SDL_GetScancodeFromName(text.c_str());
  if (code == SDL_SCANCODE_UNKNOWN) return std::nullopt;
  // SDL also answers some names that merely resemble the key's; only its own name counts.
  if (!same_letters(SDL_GetScancodeName(code), name)) return std::nullopt;
  return static_cast<Key>(code);
}

std::string label(Control control) {
  if (const auto* key = std::get_if<Key>(&control)) {
    const auto code = static_cast<int>(*key);
    if (code > 0 && code < SDL_NUM_SCANCODES) {
      const SDL_Keycode typed = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(code));
      if (typed != SDLK_UNKNOWN) {
        std::string text = SDL_GetKeyName(typed);
        if (!text.empty()) return text;
      }
    }
  }
  return position_name(control);
}

}  // namespace tarvex::platform
