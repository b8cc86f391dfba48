// What the desktop's window manager will do for the window. Apart from window.cpp because the
// X11 headers' macros (None, Success) clash with our names.
#pragma once

struct SDL_Window;

namespace tarvex::platform {

// On X11 the window manager makes a window fullscreen; with none (a kiosk, a bare X server) a
// fullscreen request is never answered, and the window must cover the display itself. False
// elsewhere.
bool without_window_manager(SDL_Window* window);

}  // namespace tarvex::platform
