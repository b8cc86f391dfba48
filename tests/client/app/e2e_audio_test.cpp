// The real program's sound under Xvfb: SDL's disk driver writes what the mixer plays to a file,
// so a shot fired in practice shows as samples that are not silence; and with a driver that
// cannot open, the program still starts and draws, silently.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/client/app/window_look.hpp"
#include "tests/support/desktop.hpp"

namespace tarvex::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::filesystem::path artifacts() {
  return artifacts_folder(std::filesystem::path(TARVEX_BUILD_DIR) / "artifacts");
}

std::vector<char> bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts practice with `driver` as SDL's audio driver and waits until its HUD is drawn.
struct Practice {
  explicit Practice(const std::string& name, const char* driver)
      : program_(([&] {
                   setenv("SDL_AUDIODRIVER", driver, 1);
                   return std::vector<std::string>{TARVEX_EXE, "--practice", "--server",
                                                   "http://127.0.0.1:9"};
                 })(),
                 artifacts(), artifacts() / fmt::format("{}.out.txt", name),
                 artifacts() / fmt::format("{}.err.txt", name)) {}

  bool drawn() {
    if (!display_.open()) return false;
    window_ = find_window("Tarvex", 20s);
    if (!window_) return false;
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      const platform::Image image = display_.capture(*window_);
      if (image.size.width == kWindow.width && health_pixels(image) > 400) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  Background program_;
  Display display_;
  std::optional<unsigned long> window_;
};

bool audible(const std::vector<char>& data, std::size_t from) {
  for (std::size_t i = from; i < data.size(); ++i) {
    if (data[i] != 0) return true;
  }
  return false;
}

TEST(AudioEndToEnd, AShotInPracticeIsWrittenToTheDiskDriversFile) {
  const std::filesystem::path file = artifacts() / "audio_disk.raw";
  std::filesystem::remove(file);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  Practice p("audio_disk", "disk");
  ASSERT_TRUE(p.drawn()) << "no practice window";
  std::this_thread::sleep_for(500ms);
  const std::vector<char> before = bytes_of(file);
  ASSERT_FALSE(before.empty()) << "the disk driver wrote nothing: no device was opened";
  EXPECT_FALSE(audible(before, 0)) << "sound before anything happened";

  xdotool({"mousemove", "--window", std::to_string(*p.window_), "900", "300"});
  std::this_thread::sleep_for(100ms);
  xdotool({"mousedown", "1"});
  std::this_thread::sleep_for(500ms);
  xdotool({"mouseup", "1"});
  std::this_thread::sleep_for(500ms);
  const std::vector<char> after = bytes_of(file);
  EXPECT_TRUE(audible(after, before.size())) << "the shot was not heard";
  EXPECT_EQ(p.program_.stop(), 0);
}

TEST(AudioEndToEnd, WithoutAUsableDeviceTheProgramStartsAndDraws) {
  Practice p("audio_none", "no_such_driver");
  ASSERT_TRUE(p.drawn()) << "no practice window without a sound device";
  EXPECT_TRUE(p.program_.running());
  EXPECT_EQ(p.program_.stop(), 0);
  const std::vector<char> err = bytes_of(artifacts() / "audio_none.err.txt");
  const std::string text(err.begin(), err.end());
  EXPECT_NE(text.find("no sound"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

}  // namespace
}  // namespace tarvex::testing
