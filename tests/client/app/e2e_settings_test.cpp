// The settings as a person meets them in the real program under Xvfb, driven with xdotool:
// changed on the page and kept for the next start, where the new key moves the player and the
// old one does not; fullscreen from the page filling the screen; and a file of nothing but bad
// values still starting the game. Pictures are kept in $TARVEX_ARTIFACTS (else the build
// folder's "artifacts").
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "client/app/screens.hpp"
#include "client/present/hud.hpp"
#include "core/notation/text_file.hpp"
#include "tests/client/app/window_look.hpp"
#include "tests/process.hpp"
#include "tests/support/desktop.hpp"

namespace tarvex::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using screens::SettingsColumn;

// Every program here keeps its settings in a folder of the test's own.
std::filesystem::path fresh_config(std::string_view name) {
  const auto folder = artifacts() / fmt::format("{}_config", name);
  std::filesystem::remove_all(folder);
  ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  return folder / "tarvex" / "settings.rec";
}

platform::Point centre(platform::Rect r) {
  return {r.x + r.w * 0.5f, r.y + r.h * 0.5f};
}

// How far down the picture's floor moved from `a` to `b`: the shift in whole pixels that best
// lays one on the other, within ±160.
int floor_moved_down(const platform::Image& a, const platform::Image& b) {
  const Region world{200, 200, 880, 360};  // clear of the HUD
  long best = -1;
  int best_shift = 0;
  for (int d = -160; d <= 160; ++d) {
    long differ = 0;
    for (int y = world.y; y < world.y + world.h; y += 2) {
      for (int x = world.x; x < world.x + world.w; x += 4) {
        const auto p = a.at(x, y);
        const auto q = b.at(x, y + d);
        for (std::size_t c = 0; c < 3; ++c) differ += std::abs(int{p[c]} - int{q[c]});
      }
    }
    if (best < 0 || differ < best) {
      best = differ;
      best_shift = d;
    }
  }
  return best_shift;
}

class Program {
 public:
  Program(std::string name, std::vector<std::string> extra = {})
      : name_(std::move(name)),
        program_(args(std::move(extra)), artifacts(),
                 artifacts() / fmt::format("{}.out.txt", name_),
                 artifacts() / fmt::format("{}.err.txt", name_)) {}

  // The window is up with the practice HUD on it, and has the keyboard.
  bool ready() {
    if (!display_.open()) return false;
    window_ = find_window("Tarvex", 20s);
    if (!window_) return false;
    const bool shown = until([](const platform::Image& i) { return health_pixels(i) > 400; });
    xdotool({"windowfocus", "--sync", std::to_string(*window_)});
    move_to({900.0f, 300.0f});
    return shown;
  }

  template <class Check>
  bool until(Check good, std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      latest_ = display_.capture(*window_);
      if (latest_.size.width > 0 && good(latest_)) return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
  }

  const platform::Image& shot(std::string_view step) {
    latest_ = display_.capture(*window_);
    EXPECT_TRUE(platform::write_png(
        latest_, (artifacts() / fmt::format("{}_{}.png", name_, step)).string()));
    return latest_;
  }

  void move_to(platform::Point p) {
    xdotool({"mousemove", "--window", std::to_string(*window_), std::to_string(std::lround(p.x)),
             std::to_string(std::lround(p.y))});
  }
  void click_at(platform::Point p) {
    move_to(p);
    std::this_thread::sleep_for(100ms);  // a frame sees the pointer there before the press
    xdotool({"click", "1"});
    std::this_thread::sleep_for(100ms);
  }
  void key(const std::string& name) {
    xdotool({"key", name});
    std::this_thread::sleep_for(150ms);
  }

  // Escape, then the pause panel's Settings button: the page's effects slider shows.
  bool open_settings() {
    key("Escape");
    click_at(centre(hud::panel_settings_button(kWindow)));
    const platform::Rect effects = screens::settings_value(kWindow, SettingsColumn::General, 1);
    // The page's menu background at the top left, and the full effects slider in orange.
    return until([&](const platform::Image& i) {
      return mostly(i, {20, 20, 100, 40}, kMenuBackground) &&
             mostly(i, {static_cast<int>(effects.x) + 4, static_cast<int>(effects.y) + 8, 40, 30},
                    kOrange);
    });
  }

  Background& program() { return program_; }

 private:
  static std::vector<std::string> args(std::vector<std::string> extra) {
    // A server where nothing listens: nothing here may start the machine's local server.
    std::vector<std::string> all{TARVEX_EXE, "--practice", "--server", "http://127.0.0.1:9"};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  std::string name_;
  Background program_;
  Display display_;
  std::optional<unsigned long> window_;
  platform::Image latest_;
};

TEST(SettingsEndToEnd, ChangedOnThePageAndKeptForTheNextStart) {
  const auto file = fresh_config("settings_kept");
  {
    Program p("settings_kept");
    ASSERT_TRUE(p.ready()) << "no practice window";
    ASSERT_TRUE(p.open_settings()) << "no settings page";
    p.shot("1_page");
    const platform::Rect effects = screens::settings_value(kWindow, SettingsColumn::General, 1);
    p.click_at({effects.x + 0.3f * effects.w, effects.y + effects.h * 0.5f});
    p.click_at(centre(screens::settings_value(kWindow, SettingsColumn::Keys, 0)));
    p.key("i");
    p.shot("2_changed");
    p.key("Escape");  // the page, back to the pause panel
    p.key("Escape");  // the panel, back to the match
    EXPECT_EQ(p.program().stop(), 0);
  }
  const std::string saved = read_text_file(file).value_or("");
  EXPECT_NE(saved.find("effects_volume: 30"), std::string::npos) << saved;
  EXPECT_NE(saved.find("up: \"I\""), std::string::npos) << saved;

  Program p("settings_kept_again");
  ASSERT_TRUE(p.ready()) << "no practice window on the second start";
  std::this_thread::sleep_for(300ms);
  const auto walk = [&](const std::string& key, std::string_view step) {
    const platform::Image before = p.shot(fmt::format("{}_before", step));
    xdotool({"keydown", key});
    std::this_thread::sleep_for(400ms);
    xdotool({"keyup", key});
    std::this_thread::sleep_for(200ms);
    return floor_moved_down(before, p.shot(step));
  };
  // W first, from the spawn with room to walk up; then I takes the player up the screen, so the
  // floor beneath moves down.
  EXPECT_EQ(walk("w", "3_stood_with_w"), 0) << "W still moves the player";
  EXPECT_GT(walk("i", "4_walked_with_i"), 15) << "I does not move the player up";
  EXPECT_EQ(p.program().stop(), 0);
}

TEST(SettingsEndToEnd, FullscreenFromThePageFillsTheScreen) {
  const auto file = fresh_config("settings_fullscreen");
  Program p("settings_fullscreen");
  ASSERT_TRUE(p.ready()) << "no practice window";
  ASSERT_TRUE(p.open_settings()) << "no settings page";
  p.click_at(centre(screens::settings_value(kWindow, SettingsColumn::General, 3)));
  // Xvfb's screen is 1920 x 1200; the page is drawn again across all of it.
  EXPECT_TRUE(p.until(
      [](const platform::Image& i) {
        return i.size.width == 1920 && i.size.height == 1200 &&
               mostly(i, {1700, 1100, 200, 80}, kMenuBackground);
      },
      10s))
      << "the window is " << p.shot("fullscreen").size.width << " wide";
  p.shot("fullscreen");
  EXPECT_EQ(p.program().stop(), 0);
  EXPECT_NE(read_text_file(file).value_or("").find("window: Fullscreen"), std::string::npos);
}

TEST(SettingsEndToEnd, EveryValueBadStillStartsToTheFirstFrame) {
  const auto file = fresh_config("settings_all_bad");
  std::filesystem::create_directories(file.parent_path());
  const std::string bad =
      "(master_volume: 300, effects_volume: -4, mute: maybe, window: Sideways, frame_cap: 75,\n"
      " up: \"Nope\", down: 7, left: \"\", right: \"Left Foot\", sprint: Shift, reload: [],\n"
      " pause: \"Escape key\", fire: \"Mouse 9\", colour: \"blue\")\n";
  std::ofstream(file) << bad;
  const auto folder = artifacts();
  std::filesystem::remove(folder / "settings_all_bad.png");
  const ProcessResult r = run_process(
      {TARVEX_EXE, "--practice", "--screenshot", "settings_all_bad.png", "--after", "0"}, folder);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("saved settings_all_bad\\.png"))) << r.out;
  // One line names the file (the sound device may have its own to say).
  std::size_t naming = 0;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(file.string()) != std::string::npos) ++naming;
  }
  EXPECT_EQ(naming, 1u) << r.err;
  EXPECT_GT(health_pixels(read_png(folder / "settings_all_bad.png")), 400);
  EXPECT_EQ(read_text_file(file).value_or(""), bad) << "the file was rewritten";
}

}  // namespace
}  // namespace tarvex::testing
