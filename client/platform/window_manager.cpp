#include "client/platform/window_manager.hpp"

#include <SDL.h>

#ifdef TARVEX_HAVE_X11
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace tarvex::platform {

bool without_window_manager(SDL_Window* window) {
#ifdef TARVEX_HAVE_X11
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
    return false;
  }
  ::Display* display = info.info.x11.display;
  // A running window manager names its own window in this property of the root window.
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return true;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int got = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                     XA_WINDOW, &type, &format, &count, &after, &data);
  const bool running = got == Success && data != nullptr && count == 1;
  if (data != nullptr) XFree(data);
  return !running;
#else
  static_cast<void>(window);
  return false;
#endif
}

}  // namespace tarvex::platform
