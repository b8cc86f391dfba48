// The real program in a real window, as a person meets it. Runs under Xvfb (see e2e.cmake):
// the practice screenshot option, the time from start to the first frame, and a person's
// session driven with xdotool - walk, fire, pause, leave - checked on the window's own pixels.
// Every picture is kept in $TARVEX_ARTIFACTS (else the build folder's "artifacts").
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "client/present/hud.hpp"
#include "client/present/menu.hpp"
#include "client/ui/widgets.hpp"
#include "tests/client/app/window_look.hpp"
#include "tests/process.hpp"
#include "tests/support/desktop.hpp"

namespace tarvex::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Session {
 public:
  explicit Session(std::string name)
      : name_(std::move(name)),
        // A server of its own choosing, where nothing listens: leaving practice for the
        // sign-in screen must not start the local server on the machine running the tests.
        program_({TARVEX_EXE, "--practice", "--server", "http://127.0.0.1:9"}, artifacts(),
                 artifacts() / fmt::format("{}.out.txt", name_),
                 artifacts() / fmt::format("{}.err.txt", name_)) {}

  // The window is up and the practice match with its HUD is on it.
  bool ready() {
    if (!display_.open()) {
      ADD_FAILURE() << "cannot open the X display";
      return false;
    }
    window_ = find_window("Tarvex", 20s);
    if (!window_) return false;
    const bool shown = until([](const platform::Image& i) { return health_pixels(i) > 400; });
    // Keys go to the window with the focus; there is no window manager to give it one.
    xdotool({"windowfocus", "--sync", std::to_string(*window_)});
    return shown;
  }

  // Polls the window until `good` holds for its picture (kept as the session's latest), or 10 s.
  template <class Check>
  bool until(Check good) {
    const auto deadline = Clock::now() + 10s;
    for (;;) {
      latest_ = display_.capture(*window_);
      if (latest_.size.width == kWindow.width && good(latest_)) return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
  }

  const platform::Image& shot(std::string_view step) {
    latest_ = display_.capture(*window_);
    keep(step);
    return latest_;
  }
  void keep(std::string_view step) const {
    EXPECT_TRUE(platform::write_png(
        latest_, (artifacts() / fmt::format("{}_{}.png", name_, step)).string()));
  }
  const platform::Image& latest() const { return latest_; }

  void move_to(platform::Point p) {
    xdotool({"mousemove", "--window", std::to_string(*window_), std::to_string(std::lround(p.x)),
             std::to_string(std::lround(p.y))});
  }
  void click_at(platform::Point p) {
    move_to(p);
    std::this_thread::sleep_for(100ms);  // a frame sees the pointer there before the press
    xdotool({"click", "1"});
  }

  Background& program() { return program_; }

 private:
  std::string name_;
  Background program_;
  Display display_;
  std::optional<unsigned long> window_;
  platform::Image latest_;
};

// Where menu.cpp puts a panel's buttons: tops 70 and 150 (pause) or 80 and 160 (question)
// below the first baseline, which is 74 below the panel's top.
platform::Point panel_button(MenuState state, int which) {
  const platform::Rect panel = hud::menu_panel(kWindow, state);
  const float first = state == MenuState::Paused ? 70.0f : 80.0f;
  const float top = panel.y + 74.0f + first + 80.0f * static_cast<float>(which);
  return {static_cast<float>(kWindow.width) * 0.5f, top + ui::kWidgetHeight * 0.5f};
}

Region button_band(platform::Point centre) {
  // The left end of a centred button, away from its label.
  return {static_cast<int>(centre.x - ui::kWidgetWidth * 0.5f) + 6, static_cast<int>(centre.y) - 20,
          50, 40};
}

bool panel_open(const platform::Image& image, MenuState state) {
  const platform::Rect panel = hud::menu_panel(kWindow, state);
  const int x = static_cast<int>(panel.x) + 6;
  const int top = static_cast<int>(panel.y) + 20;
  const int bottom = static_cast<int>(panel.y + panel.h);
  // The panel's left strip is ink down to its bottom edge, and the world shows below it.
  return mostly(image, {x, top, 30, bottom - top - 10}, kInk) &&
         !mostly(image, {x, bottom + 10, 30, 40}, kInk) &&
         mostly(image, button_band(panel_button(state, 0)), kOrange);
}

bool sign_in_screen(const platform::Image& image) {
  const float button_top = 0.35f * static_cast<float>(kWindow.height) + 130.0f;
  // "Sign in with Google", lit up when the pointer that clicked "Leave" happens to rest on it.
  const Region button = button_band({640.0f, button_top + 32.0f});
  return mostly(image, {20, 20, 200, 100}, kMenuBackground) &&
         (mostly(image, button, kOrange) || mostly(image, button, kOrangeHovered));
}

TEST(WindowEndToEnd, PracticeScreenshotHasTheHud) {
  const auto folder = artifacts();
  std::filesystem::remove(folder / "shot.png");
  const ProcessResult r =
      run_process({TARVEX_EXE, "--practice", "--screenshot", "shot.png", "--after", "1"}, folder);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex("saved shot\\.png at [0-9]+ fps\n"))) << r.out;

  const platform::Image shot = read_png(folder / "shot.png");
  ASSERT_EQ(shot.size.width, 1280);
  ASSERT_EQ(shot.size.height, 800);
  EXPECT_GT(health_pixels(shot), 400) << "no health panel at the bottom left";
  // "PRACTICE" in amber on the banner at the top, and a floor that is not the menu background.
  EXPECT_GT(count_near(shot, {560, 10, 160, 30}, rgb8(0.98f, 0.78f, 0.18f), 40), 30);
  EXPECT_LT(count_near(shot, {0, 100, 1280, 600}, kMenuBackground, 3), 1280 * 600 / 2);
}

double ms_since(Clock::time_point began) {
  return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

TEST(WindowEndToEnd, StartUpToTheFirstFrame) {
  // Reported, not asserted (a target, not a rule): from starting the program until its window
  // shows the first practice frame with the HUD, watched through X; and until the first
  // frame's screenshot (--after 0) is on disk, which adds capturing and PNG encoding.
  const auto folder = artifacts();
  Display display;
  ASSERT_TRUE(display.open());
  std::vector<double> shown;
  std::vector<double> saved;
  for (int run = 0; run < 3; ++run) {
    const auto began = Clock::now();
    Background program({TARVEX_EXE, "--practice"}, folder, folder / "first_frame.out.txt",
                       folder / "first_frame.err.txt");
    std::optional<unsigned long> window;
    for (;;) {
      ASSERT_LT(Clock::now() - began, 30s) << "no practice frame shown";
      if (!window) window = display.shown_window("Tarvex");
      if (window) {
        const platform::Image corner = display.capture(*window, 0, 730, 340, 70);
        if (corner.size.width > 0 && count_bright(corner, {0, 0, 340, 70}, 225) > 400) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    shown.push_back(ms_since(began));
    EXPECT_EQ(program.stop(), 0);

    const auto png = folder / "first_frame.png";
    std::filesystem::remove(png);
    const auto started = Clock::now();
    Background screenshot({TARVEX_EXE, "--practice", "--screenshot", png.string(), "--after", "0"},
                          folder, folder / "first_frame.out.txt", folder / "first_frame.err.txt");
    std::optional<double> appeared;
    while (!screenshot.wait(0ms)) {
      if (!appeared && std::filesystem::exists(png)) appeared = ms_since(started);
      ASSERT_LT(Clock::now() - started, 30s);
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(screenshot.wait(0ms), 0);
    EXPECT_TRUE(std::filesystem::exists(png));
    saved.push_back(appeared.value_or(ms_since(started)));
  }
  std::printf(
      "start-up to the first frame shown: median %.0f ms of %.0f, %.0f, %.0f; "
      "to the first frame's screenshot on disk: median %.0f ms\n",
      median(shown), shown[0], shown[1], shown[2], median(saved));
  ::testing::Test::RecordProperty("first_frame_shown_ms", static_cast<int>(median(shown)));
  ::testing::Test::RecordProperty("first_screenshot_ms", static_cast<int>(median(saved)));
}

TEST(WindowEndToEnd, PersonWalksFiresAndLeavesThroughTheQuestion) {
  Session s("session_leave");
  ASSERT_TRUE(s.ready()) << "no practice window";
  s.move_to({900.0f, 300.0f});
  std::this_thread::sleep_for(300ms);
  const platform::Image standing = s.shot("1_practice");

  // Walk north-east with W and D held: the camera follows, so the floor moves on screen.
  xdotool({"keydown", "w", "d"});
  std::this_thread::sleep_for(900ms);
  const platform::Image walking = s.shot("2_walking");
  xdotool({"keyup", "w", "d"});
  const Region world{100, 120, 1080, 560};
  EXPECT_GT(count_changed(standing, walking, world, 12), world.w * world.h / 20)
      << "the view did not move while walking";

  // Fire with the trigger held: the ammunition count at the bottom right goes down.
  std::this_thread::sleep_for(300ms);
  const platform::Image before = s.shot("3_before_firing");
  xdotool({"mousedown", "1"});
  std::this_thread::sleep_for(500ms);
  xdotool({"mouseup", "1"});
  std::this_thread::sleep_for(200ms);
  s.shot("4_fired");
  const Region ammunition{900, 640, 380, 160};
  EXPECT_GT(count_changed(before, s.latest(), ammunition, 40), 40) << "no shot left the gun";

  // Escape opens the pause panel; Escape again closes it.
  xdotool({"key", "Escape"});
  EXPECT_TRUE(s.until([](const auto& i) { return panel_open(i, MenuState::Paused); }));
  s.keep("5_paused");
  xdotool({"key", "Escape"});
  EXPECT_TRUE(s.until([](const auto& i) { return !panel_open(i, MenuState::Paused); }));

  // The HUD's leave button asks first; "Leave" ends practice, and since practice was opened
  // from the command line without signing in, the sign-in screen follows.
  const platform::Rect leave = hud::leave_button(kWindow);
  s.click_at({leave.x + leave.w * 0.5f, leave.y + leave.h * 0.5f});
  EXPECT_TRUE(s.until([](const auto& i) { return panel_open(i, MenuState::ConfirmLeave); }));
  s.keep("6_leave_question");
  s.click_at(panel_button(MenuState::ConfirmLeave, 0));
  EXPECT_TRUE(s.until(sign_in_screen)) << "not on the sign-in screen";
  s.keep("7_sign_in");

  EXPECT_TRUE(s.program().running());
  EXPECT_EQ(s.program().stop(), 0);
}

TEST(WindowEndToEnd, PausePanelLeavesPractice) {
  Session s("session_pause");
  ASSERT_TRUE(s.ready()) << "no practice window";
  s.move_to({900.0f, 300.0f});
  xdotool({"key", "Escape"});
  ASSERT_TRUE(s.until([](const auto& i) { return panel_open(i, MenuState::Paused); }));
  s.keep("1_paused");
  // "Back to the menu", the panel's second button, leaves at once.
  s.click_at(panel_button(MenuState::Paused, 1));
  EXPECT_TRUE(s.until(sign_in_screen)) << "not on the sign-in screen";
  s.keep("2_sign_in");
  EXPECT_EQ(s.program().stop(), 0);
}

}  // namespace
}  // namespace tarvex::testing
