// Start-up: the command line and the content are checked before any window opens, so a bad
// option or broken content never flashes a window and those paths run without a display.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client/app/app.hpp"
#include "client/app/audio.hpp"
#include "client/app/content_find.hpp"
#include "client/app/launch_options.hpp"
#include "client/platform/audio_device.hpp"
#include "client/platform/image.hpp"
#include "client/platform/window.hpp"
#include "client/present/renderer.hpp"
#include "core/content/content.hpp"
#include "core/notation/utf8.hpp"

#ifndef TARVEX_VERSION
#error "TARVEX_VERSION must be set by the build"
#endif

namespace {

int fail(std::string_view line) {
  fmt::print(stderr, "{}\n", line);
  return 1;
}

// Wall-clock whole seconds since the epoch, saturating (a clock before 1970 gives 0).
std::uint64_t wall_clock_seed() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (!(seconds > 0.0)) return 0;
  if (seconds >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(seconds);
}

int run(int argc, char** argv) {
  using namespace tarvex;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  // Asked alone, before anything else, so packaging scripts can run it without a display.
  if (args.size() == 1 && args.front() == "--version") {
    fmt::print("tarvex {}\n", TARVEX_VERSION);
    return 0;
  }
  auto options = LaunchOptions::parse(args);
  if (!options) return fail(options.error());
  auto content = content::load(content_find::find(), options->map);
  if (!content) return fail(fmt::format("cannot load the game's data: {}", content.error()));

  const std::optional<std::filesystem::path> screenshot = options->screenshot;
  const double after = options->after;
  const platform::Mute mute = options->mute ? platform::Mute::Yes : platform::Mute::No;
  // Made first, for the settings the window opens with.
  auto app = std::make_unique<App>(App::create(std::move(*options), std::move(*content),
                                               Rng(wall_clock_seed()), Services::system()));

  platform::WindowConfig config;
  config.mode = app->window_mode();
  config.cap = app->chosen.settings.frame_cap;
  auto window = platform::Window::open(config);
  if (!window) return fail(fmt::format("cannot open the window: {}", window.error()));
  auto renderer = Renderer::create(window->canvas());
  if (!renderer) return fail(fmt::format("cannot set up drawing: {}", renderer.error()));

  // Made once, before the first frame (a few milliseconds for every sound); the mixer outlives
  // the device. The app only reaches the mixer within a frame, so it may outlive both.
  platform::Mixer mixer(audio::bank(app->play.content.sounds));
  platform::AudioDevice device = platform::AudioDevice::open(mixer, mute);
  app->ears.mixer = &mixer;
  platform::WindowMode mode = config.mode;
  platform::FrameCap cap = config.cap;
  while (true) {
    window->begin_frame();
    if (window->close_requested()) return 0;
    device.follow(window->audio_device_changes());
    const auto& clock = window->clock();
    app->frame(*renderer,
               Frame{window->canvas(), window->input(), clock.time(), clock.frame_time()});
    if (screenshot && clock.time() >= after) {
      const platform::Image image = window->capture();
      const std::string path = utf8::decode_lossy(screenshot->string());
      if (auto written = platform::write_png(image, path); !written) {
        return fail(fmt::format("cannot save the screenshot {}: {}", path, written.error()));
      }
      fmt::print("saved {} at {} fps\n", path, clock.fps());
      std::fflush(stdout);
      app.reset();
      return 0;
    }
    // Switched at once, as the settings screen changes them.
    if (app->window_mode() != mode) window->set_mode(mode = app->window_mode());
    if (app->chosen.settings.frame_cap != cap) {
      window->set_frame_cap(cap = app->chosen.settings.frame_cap);
    }
    window->present();
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    // Nothing is meant to throw; if the system runs out of something, say so in one line.
    return fail(fmt::format("tarvex stopped: {}", e.what()));
  }
}
