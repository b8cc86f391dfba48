// Playing in one command, as a newcomer does: the real program under Xvfb with a fresh HOME and
// nothing on the local address starts its own tarvex-server, lets the person in as a guest, and
// plays a 2 v 2 against bots; the server goes when the program does, even when it is killed,
// and a server it found running stays. Also times the way from starting the program to the
// lobby. All use 127.0.0.1:7878, the local default, and so take the "local-port" lock. Pictures
// are kept in $TARVEX_ARTIFACTS (else the build's "artifacts").
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "client/online/local_server.hpp"
#include "client/online/session.hpp"
#include "client/platform/recording_canvas.hpp"
#include "client/present/menu.hpp"
#include "client/ui/widgets.hpp"
#include "tests/client/app/window_look.hpp"
#include "tests/process.hpp"
#include "tests/support/desktop.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::array<int, 3> kPlain = rgb8(0.13f, 0.14f, 0.17f);
const std::array<int, 3> kPlainHovered = rgb8(0.20f, 0.21f, 0.25f);
const std::array<int, 3> kAllyBlue = rgb8(0.35f, 0.72f, 0.98f);

std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The left end of the centred menu button whose top edge is at `top`, away from its label.
Region button_band(float top) {
  return {static_cast<int>((kWindow.width - ui::kWidgetWidth) * 0.5f) + 6,
          static_cast<int>(top) + 12, 50, 40};
}
bool primary_button(const platform::Image& i, float top) {
  return mostly(i, button_band(top), kOrange) || mostly(i, button_band(top), kOrangeHovered);
}
bool plain_button(const platform::Image& i, float top) {
  return mostly(i, button_band(top), kPlain) || mostly(i, button_band(top), kPlainHovered);
}
constexpr std::string_view kGoogle = "Sign in with Google";
constexpr std::string_view kGuest = "Play as guest";

// Whether the dark label of the primary button at `top` starts as far left as `label` would:
// tells "Sign in with Google" from the shorter "Play as guest".
bool label_reaches(const platform::Image& i, float top, std::string_view label) {
  const platform::RecordingCanvas measure(kWindow);
  const float width = measure.measure_text(label, 30);
  const int left = static_cast<int>((static_cast<float>(kWindow.width) - width) * 0.5f);
  return count_near(i, {left, static_cast<int>(top) + 16, 16, 30}, {0, 0, 0}, 90) > 5;
}

platform::Point button_centre(float top) {
  return {static_cast<float>(kWindow.width) * 0.5f, top + ui::kWidgetHeight * 0.5f};
}

// Every running tarvex-server whose command line names `text` (its data folder in HOME).
std::vector<int> servers_naming(const std::string& text) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (!std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
    std::string cmdline = slurp(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find("tarvex-server") != std::string::npos &&
        cmdline.find(text) != std::string::npos) {
      found.push_back(std::stoi(pid));
    }
  }
  return found;
}

// The program as started by a person with a fresh HOME: no session, no data, no XDG folders.
std::vector<std::string> in_home(const TempDir& home, std::vector<std::string> args) {
  std::vector<std::string> argv = {"/usr/bin/env", "-u", "XDG_DATA_HOME",
                                   "HOME=" + home.path().string(), TARVEX_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

class Person {
 public:
  explicit Person(unsigned long window) : window_(window) {}

  template <class Check>
  bool until(Check good, std::chrono::seconds limit = 15s) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      latest_ = display_.capture(window_);
      if (latest_.size.width == kWindow.width && good(latest_)) return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
  }
  void keep(std::string_view step) const {
    EXPECT_TRUE(
        platform::write_png(latest_, (artifacts() / fmt::format("play_{}.png", step)).string()));
  }
  void click_at(platform::Point p) {
    xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(std::lround(p.x)),
             std::to_string(std::lround(p.y))});
    std::this_thread::sleep_for(100ms);  // a frame sees the pointer there before the press
    xdotool({"click", "1"});
  }
  const platform::Image& latest() const { return latest_; }

 private:
  unsigned long window_;
  Display display_;
  platform::Image latest_;
};

TEST(PlayEndToEnd, ANewcomerPlaysAGuestMatchAgainstBotsOnTheLocalServer) {
  ASSERT_EQ(online::probe("127.0.0.1", 7878, 1s), online::Listener::Nothing)
      << "something already listens on 127.0.0.1:7878";
  TempDir home;
  Background program(in_home(home, {}), artifacts(), artifacts() / "play.out.txt",
                     artifacts() / "play.err.txt");
  const auto window = find_window("Tarvex", 20s);
  ASSERT_TRUE(window) << "no window";
  xdotool({"windowfocus", "--sync", std::to_string(*window)});
  Person p(*window);

  // The sign-in screen once the local server (guests, no Google) has answered: one primary
  // button, whose label is the short "Play as guest", not "Sign in with Google".
  const float sign_in = 0.35f * static_cast<float>(kWindow.height);
  const bool guest_offered = p.until([&](const auto& i) {
    return primary_button(i, sign_in + 130) && !label_reaches(i, sign_in + 130, kGoogle) &&
           label_reaches(i, sign_in + 130, kGuest);
  });
  p.keep("1_sign_in");
  ASSERT_TRUE(guest_offered) << "no \"Play as guest\"; see play_1_sign_in.png";
  p.click_at(button_centre(sign_in + 130));

  // The user-name form: its "Continue" button.
  const float form = 0.3f * static_cast<float>(kWindow.height);
  ASSERT_TRUE(p.until([&](const auto& i) { return primary_button(i, form + 230); }));
  xdotool({"type", "--delay", "30", "Newbie"});
  std::this_thread::sleep_for(200ms);
  xdotool({"key", "Return"});

  // The menu ("Practice" is plain where the room sizes have "4 v 4"), then "Create a room".
  const float menu = 0.22f * static_cast<float>(kWindow.height);
  const auto on_menu = [&](const platform::Image& i) {
    return primary_button(i, menu + 110) && plain_button(i, menu + 270);
  };
  ASSERT_TRUE(p.until(on_menu)) << "no menu after picking a name";
  p.keep("2_menu");
  p.click_at(button_centre(menu + 110));
  ASSERT_TRUE(p.until([&](const auto& i) { return primary_button(i, menu + 270); }));
  p.click_at(button_centre(menu + 110));  // "2 v 2"

  // The lobby of a 2 v 2 with the bots in it: "Start the match" below two rows per team.
  const float start = 0.12f * static_cast<float>(kWindow.height) + 200 + 60 + 40 * 2;
  // (The room sizes' "2 v 2" is gone: "4 v 4" would otherwise pass for the start button.)
  const bool startable = p.until(
      [&](const auto& i) { return primary_button(i, start) && !primary_button(i, menu + 110); });
  p.keep("3_lobby");
  ASSERT_TRUE(startable) << "no \"Start the match\" in the lobby; see play_3_lobby.png";
  p.click_at(button_centre(start));

  // The match: the HUD's health panel, and over the world the bot teammate's name in ally blue.
  const Region world{100, 120, 1080, 560};
  const bool playing = p.until([&](const auto& i) {
    return health_pixels(i) > 400 && count_near(i, world, kAllyBlue, 10) > 40;
  });
  p.keep("4_match");  // kept in any case: it shows the bots' names
  ASSERT_TRUE(playing) << "no match with a named teammate; see play_4_match.png";

  // Escape opens the pause panel ("Resume", then "Leave the match"), whose second button leaves
  // at once (the confirming question belongs to the HUD's exit button); then the window is
  // closed.
  xdotool({"key", "Escape"});
  const float paused = hud::menu_panel(kWindow, MenuState::Paused).y + 74.0f;
  ASSERT_TRUE(p.until([&](const auto& i) {
    return primary_button(i, paused + 70.0f) && plain_button(i, paused + 150.0f);
  })) << "no pause panel after Escape";
  p.click_at(button_centre(paused + 150.0f));
  EXPECT_TRUE(p.until(on_menu)) << "not back on the menu";
  p.keep("5_menu");
  EXPECT_EQ(program.stop(10s), 0);
  EXPECT_TRUE(servers_naming(home.path().string()).empty()) << "a tarvex-server was left running";
  EXPECT_EQ(online::probe("127.0.0.1", 7878, 1s), online::Listener::Nothing);
  EXPECT_TRUE(
      std::filesystem::exists(home.path() / ".local/share/tarvex-server/tarvex-server.log"));
}

// Whether `done` holds within `limit`, looked at every 20 ms.
template <class Check>
bool within(std::chrono::milliseconds limit, Check done) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool local_port_serves() {
  return online::probe("127.0.0.1", 7878, 1s) == online::Listener::TarvexServer;
}

// The program ended as abruptly as a crash or a lost display ends it, with no chance to stop
// anything itself: the server it started must still go, and free the port.
TEST(PlayEndToEnd, TheServerItStartedGoesWhenTheProgramIsKilled) {
  ASSERT_EQ(online::probe("127.0.0.1", 7878, 1s), online::Listener::Nothing);
  TempDir home;
  Background program(in_home(home, {}), artifacts(), artifacts() / "killed.out.txt",
                     artifacts() / "killed.err.txt");
  ASSERT_TRUE(within(30s, [&] {
    return servers_naming(home.path().string()).size() == 1 && local_port_serves();
  })) << "the program started no server";
  ASSERT_EQ(::kill(program.pid(), SIGKILL), 0);
  EXPECT_EQ(program.wait(5s), -1);
  EXPECT_TRUE(within(5s, [&] { return servers_naming(home.path().string()).empty(); }))
      << "its tarvex-server outlived it";
  EXPECT_EQ(online::probe("127.0.0.1", 7878, 1s), online::Listener::Nothing);
}

TEST(PlayEndToEnd, AServerItFoundRunningOutlivesTheKilledProgram) {
  ASSERT_EQ(online::probe("127.0.0.1", 7878, 1s), online::Listener::Nothing);
  TempDir home, host;
  Background server({TARVEX_SERVER_EXE, "--listen", "127.0.0.1:7878", "--guest-sign-in", "--data",
                     (host.path() / "data").string()},
                    host.path(), host.path() / "server.out.txt", host.path() / "server.err.txt");
  ASSERT_TRUE(within(20s, local_port_serves));
  Background program(in_home(home, {}), artifacts(), artifacts() / "found.out.txt",
                     artifacts() / "found.err.txt");
  const auto window = find_window("Tarvex", 20s);
  ASSERT_TRUE(window) << "no window";
  // Its sign-in screen offers guests: it has asked the server and settled on using it.
  Person p(*window);
  const float sign_in = 0.35f * static_cast<float>(kWindow.height);
  ASSERT_TRUE(p.until([&](const auto& i) { return label_reaches(i, sign_in + 130, kGuest); }));
  EXPECT_TRUE(servers_naming(home.path().string()).empty()) << "it started one of its own";
  ASSERT_EQ(::kill(program.pid(), SIGKILL), 0);
  EXPECT_EQ(program.wait(5s), -1);
  // Longer than the server the program started took to go in the test above.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(server.running());
  EXPECT_TRUE(local_port_serves());
  EXPECT_EQ(server.stop(10s), 0);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

TEST(PlayEndToEnd, FromTheStartToTheLobbyWithTheLocalServer) {
  // Reported, not asserted (a target, not a rule): a saved session and --create 2, from
  // starting the program, which starts its local server, until it prints the room code.
  ASSERT_EQ(online::probe("127.0.0.1", 7878, 1s), online::Listener::Nothing);
  TempDir home;
  const auto data = home.path() / ".local/share/tarvex-server";
  const ProcessResult made =
      run_process({TARVEX_SERVER_EXE, "session", "Timer", "--data", data.string()}, home.path());
  ASSERT_EQ(made.status, 0) << made.err;
  const SessionStore store{home.path() / ".local/share/tarvex/session.json"};
  ASSERT_TRUE(store.save(online::local_server_url(), made.out.substr(0, made.out.find('\n'))));

  std::vector<double> runs;
  for (int run = 0; run < 5; ++run) {
    const auto out = artifacts() / "to_lobby.out.txt";
    std::filesystem::remove(out);  // the last run's room code must not count for this one
    const auto began = Clock::now();
    Background program(in_home(home, {"--create", "2"}), artifacts(), out,
                       artifacts() / "to_lobby.err.txt");
    while (slurp(out).find("room code: ") == std::string::npos) {
      ASSERT_LT(Clock::now() - began, 30s)
          << "no lobby; " << slurp(artifacts() / "to_lobby.err.txt");
      std::this_thread::sleep_for(5ms);
    }
    runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    EXPECT_EQ(program.stop(10s), 0);
    ASSERT_TRUE(servers_naming(home.path().string()).empty());
  }
  std::printf(
      "start to lobby with the local server: median %.0f ms of %.0f, %.0f, %.0f, %.0f, %.0f\n",
      median(runs), runs[0], runs[1], runs[2], runs[3], runs[4]);
  ::testing::Test::RecordProperty("start_to_lobby_ms", static_cast<int>(median(runs)));
}

}  // namespace
}  // namespace tarvex::testing
