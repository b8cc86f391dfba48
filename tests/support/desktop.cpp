/*
 * Lets a test run a desktop program and see what it draws. Background starts the program and keeps
 * its exit status, Display finds and captures windows through Xlib, and xdotool gives a second way
 * to find them. Captures and PNG files both become RGBA images with four bytes a pixel, which the
 * counting functions compare region by region. Most failures come back as an empty image, an empty
 * optional or -1, so a test has to check for these before it trusts a count.
 */
#include "tests/support/desktop.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "tests/process.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb_image.h>

namespace tarvex::testing {

namespace {

using namespace std::chrono_literals;

::Display* x(void* display) {
  return static_cast<::Display*>(display);
}

bool inside(const platform::Image& image, int px, int py) {
  return px >= 0 && py >= 0 && px < image.size.width && py < image.size.height;
}

}  // namespace

std::filesystem::path artifacts_folder(const std::filesystem::path& fallback) {
  const char* env = std::getenv("TARVEX_ARTIFACTS");
  // An empty variable counts as unset.
  const std::filesystem::path folder = env != nullptr && *env != '\0' ? env : fallback;
  std::error_code ec;
  // A failure to create the folder is not reported here; it shows when something is written there.
  std::filesystem::create_directories(folder, ec);
  return folder;
}

Background::Background(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                       const std::filesystem::path& out, const std::filesystem::path& err) {
  // The argument pointers and path texts are all made before the fork, because the child must not
  // allocate memory. The pointers lead into argv, which outlives the exec.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string cwd_text = cwd.string();
  const std::string out_text = out.string();
  const std::string err_text = err.string();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int o = ::open(out_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit status 126 means that the output files or the working folder could not be set up; 127
    // means that the program could not be executed.
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(cwd_text.c_str()) != 0) {
      ::_exit(126);
    }
    ::execve(args[0], args.data(), environ);
    ::_exit(127);
  }
}

Background::~Background() {
  if (running()) {
    // stop() also returns -1 for a child that died by a signal, so running() decides whether a
    // kill is still needed.
    if (stop(2s) < 0 && running()) {
      ::kill(pid_, SIGKILL);
      // Collects the killed child, so that it does not stay behind as a zombie.
      wait(2s);
    }
  }
}

// This is more than a query: wait() reaps a child that has ended and keeps its status for later
// calls.
bool Background::running() {
  if (pid_ <= 0 || status_) return false;
  return !wait(0ms).has_value();
}

// Returns nothing when the time runs out, and -1 when there was no child or it did not exit
// normally.
std::optional<int> Background::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  // A child can be reaped only once, so later calls answer from the kept status.
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return status_;
    }
    // With no child left to wait for, -1 is recorded, which keeps running() from reporting it as
    // alive.
    if (got < 0) {
      status_ = -1;
      return status_;
    }
    // The time is checked after the child, so a limit of 0 still looks once. running() depends on
    // this.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

int Background::stop(std::chrono::milliseconds limit) {
  if (running()) ::kill(pid_, SIGTERM);
  // The child may still be running when this returns -1; the destructor covers that case.
  return wait(limit).value_or(-1);
}

Display::Display() {
  // A busy X server can refuse a connection for a moment (seen when a test program has just
  // closed its own); try for a few seconds before giving up.
  for (int tries = 0; tries < 50 && display_ == nullptr; ++tries) {
    // Fifty tries with 49 pauses between them come to about 4.9 seconds.
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    display_ = XOpenDisplay(nullptr);
  }
  // A window that goes away between looking it up and reading it must not end the test
  // program, which is what Xlib's default error handler would do.
  XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
}

Display::~Display() {
  if (display_ != nullptr) XCloseDisplay(x(display_));
}

platform::Image Display::capture(unsigned long window) const {
  XWindowAttributes attributes;
  // A window that has gone away gives an empty image, because the error handler set in the
  // constructor lets the failed call return.
  if (display_ == nullptr || XGetWindowAttributes(x(display_), window, &attributes) == 0) return {};
  return capture(window, 0, 0, attributes.width, attributes.height);
}

std::optional<unsigned long> Display::shown_window(const std::string& title) const {
  if (display_ == nullptr) return std::nullopt;
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  // Only direct children of the root are listed, so a window that a window manager has put inside
  // a frame is not found by its own title.
  if (XQueryTree(x(display_), DefaultRootWindow(x(display_)), &root, &parent, &children, &count) ==
      0) {
    return std::nullopt;
  }
  std::optional<unsigned long> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes;
    if (XFetchName(x(display_), children[i], &name) != 0 && name != nullptr) {
      // The title has to match exactly, and the window has to be viewable, which means mapped
      // together with its ancestors.
      if (title == name && XGetWindowAttributes(x(display_), children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable) {
        found = children[i];
      }
      // Xlib allocates each name, so it is freed on a match and on a mismatch alike.
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

platform::Image Display::capture(unsigned long window, int left, int top, int w, int h) const {
  platform::Image picture;
  if (display_ == nullptr || w <= 0 || h <= 0) return picture;
  XImage* image = XGetImage(x(display_), window, left, top, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (image == nullptr) return picture;
  // Scales one color channel to 8 bits with the mask that the X server reports. For a 16-bit red
  // mask of 0xf800 the shift is 11 and the full value 31, so a stored 16 becomes 16 * 255 / 31 =
  // 131. With 8-bit channels the value stays as it is.
  const auto channel = [](unsigned long pixel, unsigned long mask) {
    // Without a set bit in the mask, the loop below would never end.
    if (mask == 0) return std::uint8_t{0};
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long full = mask >> shift;
    return static_cast<std::uint8_t>(value * 255u / full);
  };
  picture.size = {w, h};
  picture.rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4u);
  std::size_t i = 0;
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      const unsigned long pixel = XGetPixel(image, px, py);
      picture.rgba[i++] = channel(pixel, image->red_mask);
      picture.rgba[i++] = channel(pixel, image->green_mask);
      picture.rgba[i++] = channel(pixel, image->blue_mask);
      // The captured pixel's alpha is not read; each pixel is made opaque.
      picture.rgba[i++] = 255;
    }
  }
  // This frees the pixel data along with the structure, so it has to come after the last
  // XGetPixel.
  XDestroyImage(image);
  return picture;
}

std::optional<std::string> xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{TARVEX_XDOTOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult r = run_process(argv, std::filesystem::current_path());
  if (r.status != 0) return std::nullopt;
  return r.out;
}

std::optional<unsigned long> find_window(const std::string& title,
                                         std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The name is a regular expression, anchored so that "Game" does not find "Game settings";
    // special characters in a title act as a pattern. A failed search only leads to another try.
    if (auto found = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"})) {
      std::istringstream lines(*found);
      unsigned long id = 0;
      // The ids come one to a line, and the first one is taken.
      if (lines >> id) return id;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
}

platform::Image read_png(const std::filesystem::path& path) {
  platform::Image picture;
  int w = 0;
  int h = 0;
  int channels = 0;
  // The final 4 asks for RGBA whatever the file holds, so the size computed below is right for a
  // gray or RGB file too; channels only reports the file's own count.
  stbi_uc* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
  if (data == nullptr) return picture;
  picture.size = {w, h};
  picture.rgba.assign(data, data + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4u);
  stbi_image_free(data);
  return picture;
}

int count_near(const platform::Image& image, Region r, std::array<int, 3> rgb, int tolerance) {
  int n = 0;
  for (int py = r.y; py < r.y + r.h; ++py) {
    for (int px = r.x; px < r.x + r.w; ++px) {
      // Parts of the region outside the image are skipped, so they never count, and an empty image
      // gives 0.
      if (!inside(image, px, py)) continue;
      const auto p = image.at(px, py);
      bool near = true;
      // Each channel has to be near by itself: with a tolerance of 10, a target of 200 accepts 190
      // to 210.
      for (std::size_t c = 0; c < 3; ++c) near &= std::abs(int{p[c]} - rgb[c]) <= tolerance;
      n += near ? 1 : 0;
    }
  }
  return n;
}

int count_bright(const platform::Image& image, Region r, int level) {
  int n = 0;
  for (int py = r.y; py < r.y + r.h; ++py) {
    for (int px = r.x; px < r.x + r.w; ++px) {
      if (!inside(image, px, py)) continue;
      const auto p = image.at(px, py);
      // The comparison is strict and needs all three channels: at level 200, a pixel of 201, 201,
      // 200 is not bright.
      n += p[0] > level && p[1] > level && p[2] > level ? 1 : 0;
    }
  }
  return n;
}

int count_changed(const platform::Image& a, const platform::Image& b, Region r, int tolerance) {
  // Images of different sizes give -1, which keeps them apart from 0, an unchanged region.
  if (a.size.width != b.size.width || a.size.height != b.size.height) return -1;
  int n = 0;
  for (int py = r.y; py < r.y + r.h; ++py) {
    for (int px = r.x; px < r.x + r.w; ++px) {
      // The sizes are equal by now, so a position inside one image is inside the other.
      if (!inside(a, px, py)) continue;
      const auto p = a.at(px, py);
      const auto q = b.at(px, py);
      bool same = true;
      for (std::size_t c = 0; c < 3; ++c) same &= std::abs(int{p[c]} - int{q[c]}) <= tolerance;
      n += same ? 0 : 1;
    }
  }
  return n;
}

std::array<int, 3> rgb8(float r, float g, float b) {
  // Rounds to the nearest step, halves upward for positive values: 0.5 gives 127.5 and so 128.
  // Nothing is clamped, so an input above 1 gives more than 255.
  const auto to8 = [](float v) { return static_cast<int>(std::lround(v * 255.0f)); };
  return {to8(r), to8(g), to8(b)};
}

}  // namespace tarvex::testing
