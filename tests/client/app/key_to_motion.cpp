// How long a key press takes to move the world on screen, seen from outside the program: the
// key goes in through the X server (xdotool), and the window is watched until the floor slides
// under the camera, which follows the own body. Not a test: scripts/key-latency runs it against
// practice and an online match, and it prints each press and the median.
//
// key_to_motion [--presses N] [--settle SECONDS] -- PROGRAM ARGS...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/support/desktop.hpp"

namespace tarvex::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A grid of patches over the window, the middle (the own body) and the HUD's rows left out:
// the floor's pieces slide through several at once when the camera moves, while another player
// or an effect touches one or two at a time.
std::vector<Region> strips(platform::Size size) {
  std::vector<Region> out;
  const int w = size.width / 8, h = size.height / 8;
  for (int row = 1; row < 7; ++row) {
    for (int col = 0; col < 8; ++col) {
      if (row >= 3 && row <= 4 && col >= 3 && col <= 4) continue;
      out.push_back({col * w + w / 4, row * h + h / 4, w / 2, h / 2});
    }
  }
  return out;
}

// Patches that must change at once to count as the world sliding.
constexpr int kSliding = 4;

struct Watch {
  const Display& display;
  unsigned long window;
  std::vector<Region> regions;

  std::vector<platform::Image> look() const {
    std::vector<platform::Image> out;
    for (const Region& r : regions) out.push_back(display.capture(window, r.x, r.y, r.w, r.h));
    return out;
  }
  // How many strips differ from `before` in more than a few pixels.
  int changed(const std::vector<platform::Image>& before) const {
    const auto now = look();
    int n = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
      const Region whole{0, 0, regions[i].w, regions[i].h};
      if (now[i].size.width != before[i].size.width) continue;
      if (count_changed(before[i], now[i], whole, 24) > 12) ++n;
    }
    return n;
  }
  // Waits until nothing changes in any strip for `quiet`; false after `limit`.
  bool still(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const {
    const auto give_up = Clock::now() + limit;
    auto base = look();
    auto since = Clock::now();
    while (Clock::now() < give_up) {
      std::this_thread::sleep_for(5ms);
      if (changed(base) > 0) {
        base = look();
        since = Clock::now();
      } else if (Clock::now() - since >= quiet) {
        return true;
      }
    }
    return false;
  }
};

int run(int argc, char** argv) {
  int presses = 10;
  double settle = 8.0;
  std::vector<std::string> program;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--presses" && i + 1 < argc) {
      presses = std::atoi(argv[++i]);
    } else if (arg == "--settle" && i + 1 < argc) {
      settle = std::atof(argv[++i]);
    } else if (arg == "--") {
      for (++i; i < argc; ++i) program.emplace_back(argv[i]);
    } else {
      fmt::print(stderr,
                 "usage: key_to_motion [--presses N] [--settle SECONDS] -- PROGRAM ARGS...\n");
      return 2;
    }
  }
  if (program.empty()) return 2;
  const auto logs = std::filesystem::temp_directory_path();
  Background game(program, std::filesystem::current_path(), logs / "key_to_motion.out",
                  logs / "key_to_motion.err");
  Display display;
  if (!game.started() || !display.open()) {
    fmt::print(stderr, "cannot start the program or open the display\n");
    return 1;
  }
  const auto window = find_window("Tarvex", 30s);
  if (!window) {
    fmt::print(stderr, "no window titled Tarvex\n");
    return 1;
  }
  xdotool({"windowfocus", "--sync", std::to_string(*window)});
  std::this_thread::sleep_for(std::chrono::duration<double>(settle));
  const platform::Image whole = display.capture(*window);
  const Watch watch{display, *window, strips(whole.size)};

  std::vector<double> ms;
  for (int i = 0; i < presses; ++i) {
    // Back and forth, so the body stays about where it began.
    const char* key = i % 2 == 0 ? "d" : "a";
    if (!watch.still(300ms, 10s)) {
      fmt::print("press {}: the picture never kept still; skipped\n", i + 1);
      continue;
    }
    const auto before = watch.look();
    const auto pressed = Clock::now();
    xdotool({"keydown", key});
    std::optional<double> took;
    while (Clock::now() - pressed < 2s) {
      if (watch.changed(before) >= kSliding) {
        took = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(250ms);
    xdotool({"keyup", key});
    if (took) {
      ms.push_back(*took);
      fmt::print("press {}: {:.1f} ms\n", i + 1, *took);
    } else {
      fmt::print("press {}: no movement seen within 2 s\n", i + 1);
    }
    std::fflush(stdout);
  }
  if (ms.empty()) return 1;
  std::sort(ms.begin(), ms.end());
  const double median =
      ms.size() % 2 == 1 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2.0;
  fmt::print("median of {}: {:.1f} ms\n", ms.size(), median);
  return 0;
}

}  // namespace
}  // namespace tarvex::testing

int main(int argc, char** argv) {
  return tarvex::testing::run(argc, argv);
}
