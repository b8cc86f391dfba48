// What the window tests need to act as a person at an X display (Xvfb in CI): start the program
// and leave it running, look at its window the way the screen shows it, type and click with
// xdotool, read PNG files, and keep pictures as test artifacts.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/platform/image.hpp"

namespace tarvex::testing {

// $TARVEX_ARTIFACTS, else `fallback` (the build folder's "artifacts"); created if missing.
std::filesystem::path artifacts_folder(const std::filesystem::path& fallback);

// A program started in the background with its output going to two files.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
             const std::filesystem::path& out, const std::filesystem::path& err);
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  // Ends the program if it still runs (SIGTERM, then SIGKILL after two seconds).
  ~Background();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running();
  // Asks it to end with SIGTERM and waits up to `limit`; its exit status, or -1 when it did not
  // exit normally in time.
  int stop(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Waits up to `limit` for it to end by itself; the exit status, or nothing while it runs.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A connection to the X display of $DISPLAY.
class Display {
 public:
  Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  ~Display();

  bool open() const { return display_ != nullptr; }
  // The window's picture as the screen shows it; empty when it cannot be read.
  platform::Image capture(unsigned long window) const;
  // Only part of it (cheap enough to poll every few milliseconds).
  platform::Image capture(unsigned long window, int x, int y, int w, int h) const;
  // A shown top-level window titled exactly `title`, looked up once (no waiting).
  std::optional<unsigned long> shown_window(const std::string& title) const;

 private:
  void* display_ = nullptr;
};

// Runs xdotool with these arguments; its standard output, or nothing when it failed.
std::optional<std::string> xdotool(const std::vector<std::string>& args);

// The first window titled exactly `title`, waiting for it up to `limit`.
std::optional<unsigned long> find_window(const std::string& title, std::chrono::milliseconds limit);

// Reads a PNG file as RGBA; empty when it cannot be read.
platform::Image read_png(const std::filesystem::path& path);

// Counting what a picture shows inside a rectangle of pixels.
struct Region {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};
// Pixels whose red, green and blue all lie within `tolerance` of `rgb`.
int count_near(const platform::Image& image, Region region, std::array<int, 3> rgb, int tolerance);
// Pixels brighter than `level` in all three channels.
int count_bright(const platform::Image& image, Region region, int level);
// Pixels that differ by more than `tolerance` in some channel between two same-sized pictures.
int count_changed(const platform::Image& a, const platform::Image& b, Region region, int tolerance);
// An 8-bit colour from the 0..1 palette values.
std::array<int, 3> rgb8(float r, float g, float b);

}  // namespace tarvex::testing
