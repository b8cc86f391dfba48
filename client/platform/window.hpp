// The game's window: an SDL window with an OpenGL ES 2 context (desktop OpenGL where ES is not to
// be had, as on macOS), the frame clock, the input of each frame and the GL canvas drawing into it.
#pragma once

#include "client/platform/audio_device.hpp"
#include "client/platform/batch_canvas.hpp"
#include "client/platform/display_mode.hpp"
#include "client/platform/frame_pacer.hpp"
#include "client/platform/image.hpp"
#include "client/platform/input.hpp"

#include <expected>
#include <memory>
#include <span>
#include <string>

namespace tarvex::platform {

enum class Resizable : unsigned char { No, Yes };

enum class GlApi : unsigned char { Es2, Desktop };
// Which contexts to try: ES 2 first where the platform has it, or desktop OpenGL only (what macOS
// always gets; asking for it elsewhere exercises that path).
enum class ContextChoice : unsigned char { Auto, DesktopOnly };

// `Display`: at most one frame per refresh (vsync, else resting), 10 a second while minimised or
// hidden. `Unpaced`: as fast as frames can be made, for measuring their cost.
enum class Pacing : unsigned char { Display, Unpaced };

struct WindowConfig {
  std::string title = "Tarvex";
  Size size{1280, 800};  // logical pixels; the drawing surface uses the display's full density
  int samples = 4;       // multisampling; opened without it when the context cannot give it
  Resizable resizable = Resizable::Yes;
  ContextChoice context = ContextChoice::Auto;
  Pacing pacing = Pacing::Display;
  WindowMode mode = WindowMode::Windowed;
  FrameCap cap = FrameCap::Display;  // with Display pacing
};

struct GlInfo {
  GlApi api = GlApi::Es2;
  int samples = 0;
  std::string version;  // the context's own version text
  std::string renderer;
};

class Window {
 public:
  // Fails with one line naming what SDL or OpenGL refused.
  static std::expected<Window, std::string> open(const WindowConfig& config = {});
  Window(Window&&) noexcept;
  Window& operator=(Window&&) noexcept;
  ~Window();

  // Handles pending events, advances clock and input, and starts a frame on the canvas.
  void begin_frame();
  // Draws what is pending, shows the frame and rests as the pacing asks.
  void present();

  Canvas& canvas();
  BatchCanvas& batch_canvas();
  // The drawing surface as drawn so far this frame (call before `present`).
  Image capture();

  const Input& input() const;
  // Audio outputs added or removed since the last frame began, for `AudioDevice::follow`.
  std::span<const AudioDeviceChange> audio_device_changes() const;
  const FrameClock& clock() const;
  bool close_requested() const;
  Size drawing_size() const;
  const GlInfo& info() const;
  // None when unpaced.
  const FramePacer* pacer() const;
  Visibility visibility() const;

  // Covers the whole screen at the desktop's resolution, or goes back to the window it was.
  void set_mode(WindowMode mode);
  // Paces the frames that follow at this cap (nothing changes when unpaced).
  void set_frame_cap(FrameCap cap);

  // Asks the window for another logical size (tests drive resizes with it).
  void set_size(Size logical);
  void minimize();
  void restore();
  // Hides the window altogether, as where no window manager can minimise it.
  void hide();
  void show();

 private:
  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvex::platform
