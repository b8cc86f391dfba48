#include "client/platform/window.hpp"

#include "client/platform/gl_backend.hpp"
#include "client/platform/window_manager.hpp"
#include "core/notation/utf8.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvex::platform {

namespace {

// Keys by position: a scancode outside SDL's range is no key at all.
std::optional<Key> key_of(SDL_Scancode code) {
  const auto i = static_cast<std::size_t>(code);
  if (code == SDL_SCANCODE_UNKNOWN || i >= kKeyCount) return std::nullopt;
  return static_cast<Key>(code);
}

std::optional<MouseButton> button_of(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return MouseButton::Left;
    case SDL_BUTTON_RIGHT:
      return MouseButton::Right;
    case SDL_BUTTON_MIDDLE:
      return MouseButton::Middle;
    case SDL_BUTTON_X1:
      return MouseButton::Back;
    case SDL_BUTTON_X2:
      return MouseButton::Forward;
    default:
      return std::nullopt;
  }
}

// How SDL reaches the driver on X11 (elsewhere it is ignored).
enum class X11Gl : unsigned char { Glx, Egl };

struct Attempt {
  GlApi api;
  int samples;
  X11Gl x11 = X11Gl::Glx;
};

std::string text_of(const unsigned char* s) {
  return s != nullptr ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

}  // namespace

struct Window::Impl {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  std::unique_ptr<GlBackend> backend;
  std::unique_ptr<BatchCanvas> canvas;
  Input input;
  std::vector<AudioDeviceChange> audio_changes;
  FrameClock clock;
  GlInfo info;
  std::optional<FramePacer> pacer;
  double refresh_hz = 0.0;
  WindowMode mode = WindowMode::Windowed;
  // Covering the display as a borderless window, where nothing would take a fullscreen request.
  bool covering = false;
  SDL_Rect windowed{};
  bool close = false;
  Uint64 start = 0;

  // The order matters: the canvas draws through the backend, and the backend's GL work needs the
  // context, which was made for the window. The last call balances the SDL_InitSubSystem in open,
  // so it also runs when open fails after that point.
  ~Impl() {
    canvas.reset();
    backend.reset();
    if (context != nullptr) SDL_GL_DeleteContext(context);
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  bool hidden() const {
    return (SDL_GetWindowFlags(window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
  }

  // Nothing to draw on while out of sight, which makes those frames nearly free.
  Size drawing_size() const {
    if (hidden()) return {0, 0};
    int w = 0;
    int h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    return {w, h};
  }

  void handle(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        close = true;
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) close = true;
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          // Keys released while another window had focus would otherwise stay held.
          input.keys_held = {};
          input.buttons_held = {};
        }
        break;
      case SDL_KEYDOWN:
        if (const auto k = key_of(e.key.keysym.scancode); k && e.key.repeat == 0) {
          input.press(*k);
          // The menus take either Enter; the keypad's stays a key of its own for binding.
          if (*k == Key::KeypadEnter) input.press(Key::Enter);
        }
        break;
      case SDL_KEYUP:
        if (const auto k = key_of(e.key.keysym.scancode)) {
          input.release(*k);
          if (*k == Key::KeypadEnter) input.release(Key::Enter);
        }
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (const auto b = button_of(e.button.button)) input.press(*b);
        break;
      case SDL_MOUSEBUTTONUP:
        if (const auto b = button_of(e.button.button)) input.release(*b);
        break;
      case SDL_TEXTINPUT: {
        const std::string_view text(e.text.text);
        for (std::size_t i = 0; i < text.size();) {
          input.typed.push_back(utf8::next(text, i, utf8::Malformed::WholeSequence));
        }
        break;
      }
      case SDL_AUDIODEVICEADDED:
      case SDL_AUDIODEVICEREMOVED:
        // Microphones come and go too; only outputs matter to what is heard.
        if (e.adevice.iscapture == 0) {
          audio_changes.push_back({e.type == SDL_AUDIODEVICEADDED
                                       ? AudioDeviceChange::Kind::Added
                                       : AudioDeviceChange::Kind::Removed,
                                   e.adevice.which});
        }
        break;
      default:
        break;
    }
  }

  // Makes the window a borderless one over the whole display, by hand.
  void cover_display() {
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &bounds) != 0) return;
    SDL_SetWindowBordered(window, SDL_FALSE);
    SDL_SetWindowPosition(window, bounds.x, bounds.y);
    SDL_SetWindowSize(window, bounds.w, bounds.h);
    covering = true;
  }

  // Scales the pointer to the drawing surface: a 1280-point window on a 2560-pixel surface turns x
  // = 100 into 200. A zero window size falls back to a factor of 1 instead of dividing by zero.
  void update_mouse() {
    int mx = 0;
    int my = 0;
    SDL_GetMouseState(&mx, &my);
    int ww = 0;
    int wh = 0;
    SDL_GetWindowSize(window, &ww, &wh);
    int dw = 0;
    int dh = 0;
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    // Events come in logical points; drawing happens in surface pixels.
    const float sx = ww > 0 ? static_cast<float>(dw) / static_cast<float>(ww) : 1.0f;
    const float sy = wh > 0 ? static_cast<float>(dh) / static_cast<float>(wh) : 1.0f;
    input.mouse = {static_cast<float>(mx) * sx, static_cast<float>(my) * sy};
  }
};

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::Window(Window&&) noexcept = default;
Window& Window::operator=(Window&&) noexcept = default;
Window::~Window() = default;

std::expected<Window, std::string> Window::open(const WindowConfig& config) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    return std::unexpected(fmt::format("cannot start SDL video: {}", SDL_GetError()));
  }
  auto impl = std::make_unique<Impl>();
  const int samples = config.samples > 1 ? config.samples : 0;
#ifdef __APPLE__
  const bool try_es = false;
#else
  const bool try_es = config.context == ContextChoice::Auto;
#endif
  std::vector<Attempt> attempts;
  const auto add = [&](GlApi api, X11Gl x11) {
    if (samples > 0) attempts.push_back({api, samples, x11});
    attempts.push_back({api, 0, x11});
  };
  if (try_es) {
    add(GlApi::Es2, X11Gl::Glx);
    // Where there is no GLX at all (only EGL drivers), ES comes through EGL.
    add(GlApi::Es2, X11Gl::Egl);
  }
  add(GlApi::Desktop, X11Gl::Glx);
  std::string failure = "no OpenGL context";
  for (const Attempt& attempt : attempts) {
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, attempt.samples > 0 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, attempt.samples);
    if (attempt.api == GlApi::Es2) {
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    } else {
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    }
    // On X11 an ES context goes through GLX wherever the driver offers one there, as Mesa does:
    // its software rasteriser hands each frame to the X server through shared memory, where EGL's
    // writes the whole frame down the X socket and waits for the server to take it (an empty
    // frame without samples: about 2 ms against 35 to 360 ms on a busy machine). SDL itself goes
    // to EGL where GLX has no ES context to give.
    SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, attempt.x11 == X11Gl::Egl ? "1" : "0");
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
    if (config.resizable == Resizable::Yes) flags |= SDL_WINDOW_RESIZABLE;
    SDL_Window* window =
        SDL_CreateWindow(config.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         config.size.width, config.size.height, flags);
    if (window == nullptr) {
      // The caller names the window; this says only why SDL would not make one.
      failure = fmt::format("SDL refused it: {}", SDL_GetError());
      continue;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
      failure = fmt::format("cannot create an OpenGL context: {}", SDL_GetError());
      SDL_DestroyWindow(window);
      continue;
    }
    SDL_GL_MakeCurrent(window, context);
    auto backend = GlBackend::create(attempt.api == GlApi::Es2 ? ShaderDialect::Es100
                                                               : ShaderDialect::Desktop120);
    if (!backend) {
      failure = backend.error();
      SDL_GL_DeleteContext(context);
      SDL_DestroyWindow(window);
      continue;
    }
    impl->window = window;
    impl->context = context;
    impl->backend = std::move(*backend);
    impl->info.api = attempt.api;
    SDL_GL_GetAttribute(SDL_GL_MULTISAMPLESAMPLES, &impl->info.samples);
    const auto get_string =
        reinterpret_cast<const GLubyte* (*)(GLenum)>(SDL_GL_GetProcAddress("glGetString"));
    if (get_string != nullptr) {
      impl->info.version = text_of(get_string(GL_VERSION));
      impl->info.renderer = text_of(get_string(GL_RENDERER));
    }
    break;
  }
  if (impl->window == nullptr) return std::unexpected(failure);

  if (config.pacing == Pacing::Display) {
    // The display's own mode: a window's "display mode" is the one it would take full screen.
    SDL_DisplayMode mode{};
    const int display = SDL_GetWindowDisplayIndex(impl->window);
    impl->refresh_hz =
        display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 ? mode.refresh_rate : 0;
    impl->pacer.emplace(impl->refresh_hz, SwapWait::None);
  } else {
    SDL_GL_SetSwapInterval(0);
  }
  Window opened(std::move(impl));
  opened.set_frame_cap(config.cap);
  opened.set_mode(config.mode);
  SDL_StartTextInput();
  opened.impl_->canvas = std::make_unique<BatchCanvas>(*opened.impl_->backend, Font::builtin());
  opened.impl_->start = SDL_GetPerformanceCounter();
  return opened;
}

void Window::begin_frame() {
  Impl& s = *impl_;
  s.input.next_frame();
  s.audio_changes.clear();
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0) s.handle(e);
  s.update_mouse();
  const auto ticks = SDL_GetPerformanceCounter() - s.start;
  s.clock.tick(static_cast<double>(ticks) / static_cast<double>(SDL_GetPerformanceFrequency()));
  s.canvas->begin_frame(s.drawing_size());
}

void Window::present() {
  impl_->canvas->end_frame();
  const Visibility visibility = this->visibility();
  // A hidden window skips the swap and so gets no vsync wait; the pacer is given the visibility
  // below.
  if (visibility == Visibility::Shown) SDL_GL_SwapWindow(impl_->window);
  if (!impl_->pacer) return;
  using Seconds = std::chrono::duration<double>;
  // Taken after the swap, so a wait for vsync is already behind it and only the remainder is
  // slept.
  const auto now = std::chrono::steady_clock::now();
  const double t = Seconds(now.time_since_epoch()).count();
  const double until = impl_->pacer->rest_until(t, visibility);
  // Only the difference in seconds goes back onto the clock's own time point: with t = 100.0 and
  // until = 100.1 the thread sleeps until 0.1 s after now, and time spent in the pacer is not
  // added on top.
  if (until > t) {
    std::this_thread::sleep_until(
        now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(Seconds(until - t)));
  }
}

Canvas& Window::canvas() {
  return *impl_->canvas;
}
BatchCanvas& Window::batch_canvas() {
  return *impl_->canvas;
}
Image Window::capture() {
  return impl_->canvas->capture();
}
const Input& Window::input() const {
  return impl_->input;
}
std::span<const AudioDeviceChange> Window::audio_device_changes() const {
  return impl_->audio_changes;
}
const FrameClock& Window::clock() const {
  return impl_->clock;
}
bool Window::close_requested() const {
  return impl_->close;
}
Size Window::drawing_size() const {
  return impl_->drawing_size();
}
const GlInfo& Window::info() const {
  return impl_->info;
}
const FramePacer* Window::pacer() const {
  return impl_->pacer ? &*impl_->pacer : nullptr;
}
Visibility Window::visibility() const {
  return impl_->hidden() ? Visibility::Hidden : Visibility::Shown;
}

void Window::set_mode(WindowMode mode) {
  Impl& s = *impl_;
  if (mode == s.mode) return;
  s.mode = mode;
  if (mode == WindowMode::Fullscreen) {
    SDL_GetWindowPosition(s.window, &s.windowed.x, &s.windowed.y);
    SDL_GetWindowSize(s.window, &s.windowed.w, &s.windowed.h);
    if (without_window_manager(s.window)) {
      s.cover_display();
    } else {
      SDL_SetWindowFullscreen(s.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    return;
  }
  if (!s.covering) {
    SDL_SetWindowFullscreen(s.window, 0);
    return;
  }
  s.covering = false;
  SDL_SetWindowBordered(s.window, SDL_TRUE);
  SDL_SetWindowSize(s.window, s.windowed.w, s.windowed.h);
  SDL_SetWindowPosition(s.window, s.windowed.x, s.windowed.y);
}

void Window::set_frame_cap(FrameCap cap) {
  if (!impl_->pacer) return;
  // Only the display's cap asks the swap to wait; any other would be held to the refresh.
  const bool vsync =
      cap == FrameCap::Display && SDL_GL_SetSwapInterval(1) == 0 && SDL_GL_GetSwapInterval() == 1;
  if (cap != FrameCap::Display) SDL_GL_SetSwapInterval(0);
  impl_->pacer.emplace(impl_->refresh_hz, vsync ? SwapWait::Vsync : SwapWait::None, cap);
}

// Clamped to at least 1 by 1, as SDL rejects sizes of zero or less.
void Window::set_size(Size logical) {
  SDL_SetWindowSize(impl_->window, std::max(logical.width, 1), std::max(logical.height, 1));
}
void Window::minimize() {
  SDL_MinimizeWindow(impl_->window);
}
void Window::restore() {
  SDL_RestoreWindow(impl_->window);
}
void Window::hide() {
  SDL_HideWindow(impl_->window);
}
void Window::show() {
  SDL_ShowWindow(impl_->window);
}

}  // namespace tarvex::platform
