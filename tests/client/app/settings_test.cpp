#include "client/app/settings_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/notation/text_file.hpp"

namespace tarvex {
namespace {

using platform::FrameCap;
using platform::Key;
using platform::MouseButton;
using platform::WindowMode;

Settings every_setting_changed() {
  Settings s;
  s.master_volume = 0;
  s.effects_volume = 30;
  s.mute = true;
  s.window = WindowMode::Fullscreen;
  s.frame_cap = FrameCap::Fps144;
  s.keys[Action::Up] = Key::I;
  s.keys[Action::Down] = Key::K;
  s.keys[Action::Left] = Key::J;
  s.keys[Action::Right] = Key::L;
  s.keys[Action::Sprint] = Key::Space;
  s.keys[Action::Reload] = static_cast<Key>(49);  // the backslash, which the text escapes
  s.keys[Action::Pause] = Key::P;
  s.keys[Action::Fire] = MouseButton::Right;
  return s;
}

TEST(SettingsFile, EverySettingRoundTripsAndDefaultsStayOut) {
  const Settings changed = every_setting_changed();
  const settings::Read back = settings::read(settings::write(changed));
  EXPECT_EQ(back.settings, changed) << settings::write(changed);
  EXPECT_FALSE(back.problem) << *back.problem;

  for (const FrameCap cap :
       {FrameCap::Display, FrameCap::Fps60, FrameCap::Fps120, FrameCap::Unlimited}) {
    Settings s;
    s.frame_cap = cap;
    EXPECT_EQ(settings::read(settings::write(s)).settings.frame_cap, cap);
  }

  // Only what differs is written, with the key by a name a person reads.
  Settings two;
  two.effects_volume = 30;
  two.keys[Action::Up] = Key::I;
  const std::string text = settings::write(two);
  EXPECT_NE(text.find("effects_volume: 30,"), std::string::npos) << text;
  EXPECT_NE(text.find("up: \"I\","), std::string::npos) << text;
  for (const std::string_view absent : {"master_volume", "mute", "window", "frame_cap", "down"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in " << text;
  }
  EXPECT_EQ(settings::read(settings::write(Settings{})).settings, Settings{});
  // Written by hand on one line, in any order and case of key name.
  EXPECT_EQ(settings::read(R"((up: "i", effects_volume: 30))").settings, two);
}

TEST(SettingsFile, ABadValueDefaultsThatSettingAlone) {
  struct Case {
    std::string_view text;
    Settings expected;
    std::string_view problem;
  };
  Settings effects30;
  effects30.effects_volume = 30;
  Settings fullscreen;
  fullscreen.window = WindowMode::Fullscreen;
  Settings muted;
  muted.mute = true;
  Settings up_i;
  up_i.keys[Action::Up] = Key::I;
  const Case cases[] = {
      {R"((up: "Nope", effects_volume: 30))", effects30, R"(up: no key is named "Nope")"},
      {"(master_volume: 300, window: Fullscreen)", fullscreen,
       "master_volume: 300 is not a volume from 0 to 100"},
      {"(window: Sideways, mute: true)", muted, "window: Sideways is not a window mode"},
      {R"((frame_cap: 75, up: "I"))", up_i, "frame_cap: 75 is not a frame cap"},
      {R"((effects_volume: "loud", up: "I"))", up_i, "effects_volume: \"loud\" is not a volume"},
      {"(fire: W, mute: true)", muted, "fire: W is not a key's name"},
      {"(mute: 1, window: Fullscreen)", fullscreen, "mute: 1 is not true or false"},
      {"(volume: 50, mute: true)", muted, "there is no setting `volume`"},
  };
  for (const Case& c : cases) {
    const settings::Read read = settings::read(c.text);
    EXPECT_EQ(read.settings, c.expected) << c.text;
    ASSERT_TRUE(read.problem) << c.text;
    EXPECT_NE(read.problem->find(c.problem), std::string::npos) << *read.problem;
    EXPECT_EQ(read.problem->find('\n'), std::string::npos) << *read.problem;
  }
}

TEST(SettingsFile, ABrokenRecordGivesEveryDefault) {
  for (const std::string_view text :
       {R"((up: "I", up: "J"))", R"((up: "I", effects_volume: 30)", R"(up: "I")", "",
        R"((up: "I") (mute: true))", "(mute: true,, up: \"I\")", "/* (mute: true)",
        "(up: \"I\", window: [Fullscreen)"}) {
    const settings::Read read = settings::read(text);
    EXPECT_EQ(read.settings, Settings{}) << text;
    ASSERT_TRUE(read.problem) << text;
    EXPECT_NE(read.problem->find("every setting is the default"), std::string::npos)
        << *read.problem;
    EXPECT_EQ(read.problem->find('\n'), std::string::npos) << *read.problem;
  }
}

class SettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              fmt::format("tarvex-settings-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(SettingsFolder, HostileFilesStartWithDefaultsAndOneLine) {
  const auto fifo = folder_ / "fifo.rec";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = folder_ / "zero.rec";
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto huge = folder_ / "huge.rec";
  std::ofstream(huge) << "(mute: true" << std::string(1 << 20, ' ') << ")";
  const auto folder = folder_ / "folder.rec";
  std::filesystem::create_directory(folder);
  const auto not_text = folder_ / "binary.rec";
  std::ofstream(not_text, std::ios::binary) << "(up: \"\xff\xfe\")";
  for (const auto& path : {fifo, zero, huge, folder, not_text}) {
    const auto began = std::chrono::steady_clock::now();
    const LoadedSettings loaded = load_settings(path);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1)) << path;
    EXPECT_EQ(loaded.settings, Settings{}) << path;
    ASSERT_TRUE(loaded.problem) << path;
    EXPECT_NE(loaded.problem->find(path.string()), std::string::npos) << *loaded.problem;
  }
  const LoadedSettings missing = load_settings(folder_ / "none.rec");
  EXPECT_EQ(missing.settings, Settings{});
  EXPECT_FALSE(missing.problem);
}

TEST_F(SettingsFolder, TheWriterKeepsTheLastChangeAndSaysWhenItCannot) {
  const auto path = folder_ / "tarvex" / "settings.rec";
  Settings last;
  {
    SettingsWriter writer(path);
    for (std::uint32_t v = 0; v <= 40; v += 5) {
      last.effects_volume = v;
      writer.save(last);
    }
  }
  EXPECT_EQ(load_settings(path).settings, last);
  EXPECT_FALSE(load_settings(path).problem);
  // Nothing but the file is left in its folder: the temporary one was renamed over it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                          std::filesystem::directory_iterator()),
            1);

  std::ofstream(folder_ / "plain") << "a file where a folder should be";
  SettingsWriter blocked(folder_ / "plain" / "settings.rec");
  blocked.save(last);
  std::optional<std::string> failure;
  for (int i = 0; i < 500 && !failure; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    failure = blocked.failure();
  }
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("could not save the settings file"), std::string::npos) << *failure;
}

}  // namespace
}  // namespace tarvex
