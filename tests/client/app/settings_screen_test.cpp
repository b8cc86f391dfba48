// The settings page in the real App, driven frame by frame as a person would: opened from the
// top-right button, changed, left, and what the file then holds.
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "client/app/screens.hpp"
#include "client/present/hud.hpp"
#include "core/notation/text_file.hpp"
#include "tests/client/app/e2e_driver.hpp"

namespace tarvex::testing {
namespace {

using platform::Key;
using screens::SettingsColumn;

constexpr platform::Size kScreen{1280, 800};

platform::Point centre(platform::Rect r) {
  return {r.x + r.w * 0.5f, r.y + r.h * 0.5f};
}

platform::Point key_row(Action action) {
  return centre(screens::settings_value(kScreen, SettingsColumn::Keys, static_cast<int>(action)));
}

class SettingsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            fmt::format("tarvex-settings-page-{}", ::getpid()) / "settings.rec";
    std::filesystem::remove_all(path_.parent_path());
  }
  void TearDown() override { std::filesystem::remove_all(path_.parent_path()); }

  // The file's settings once the writer has caught up with `expected`, or as they are after 5 s.
  Settings saved_when(const Settings& expected) {
    Settings got;
    for (int i = 0; i < 500; ++i) {
      got = load_settings(path_).settings;
      if (got == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
  }

  std::filesystem::path path_;
};

TEST_F(SettingsPageTest, APersonChangesVolumeAndKeysAndTheyAreKept) {
  Settings expected;
  {
    AppDriver d({}, std::nullopt, path_);
    d.frame();
    ASSERT_TRUE(d.shows("SETTINGS")) << "no Settings button on the sign-in screen";
    d.click_at(centre(hud::settings_button(kScreen)));
    ASSERT_TRUE(d.shows("Effects volume"));

    const platform::Rect effects = screens::settings_value(kScreen, SettingsColumn::General, 1);
    d.click_at({effects.x + 0.3f * effects.w, effects.y + 10.0f});
    EXPECT_TRUE(d.shows("30 %"));
    EXPECT_EQ(d.app().chosen.settings.effects_volume, 30u);

    d.click_at(key_row(Action::Up));
    EXPECT_TRUE(d.shows("Press a key..."));
    d.press(Key::I);
    EXPECT_FALSE(d.shows("Press a key..."));
    // A second action on the same key: both show it until one changes.
    d.click_at(key_row(Action::Reload));
    d.press(Key::I);
    const auto shown_i = d.canvas().of_kind(platform::OpKind::Text);
    EXPECT_EQ(std::count_if(shown_i.begin(), shown_i.end(),
                            [](const platform::DrawOp* op) { return op->text == "I"; }),
              2);
    // Escape while a key is awaited keeps the old key and the page.
    d.click_at(key_row(Action::Left));
    d.press(Key::Escape);
    EXPECT_TRUE(d.shows("Effects volume"));
    EXPECT_TRUE(d.shows("A"));
    d.click_at(key_row(Action::Reload));
    d.press(Key::R);

    expected.effects_volume = 30;
    expected.keys[Action::Up] = Key::I;
    EXPECT_EQ(d.app().chosen.settings, expected);
    ASSERT_TRUE(d.click("Back"));
    EXPECT_FALSE(d.shows("Effects volume"));
    EXPECT_TRUE(d.outside().error_lines.empty());
  }
  EXPECT_EQ(saved_when(expected), expected);

  // The next start reads them; "Reset to defaults" takes the keys back, not the volume.
  AppDriver again({}, std::nullopt, path_);
  EXPECT_EQ(again.app().chosen.settings, expected);
  again.frame();
  again.click_at(centre(hud::settings_button(kScreen)));
  ASSERT_TRUE(again.click("Reset to defaults"));
  expected.keys = Bindings{};
  EXPECT_EQ(again.app().chosen.settings, expected);
  EXPECT_EQ(saved_when(expected), expected);
}

TEST_F(SettingsPageTest, ThePausePanelOpensThePageOverTheMatch) {
  LaunchOptions practice;
  practice.practice = true;
  AppDriver d(std::move(practice), std::nullopt, path_);
  d.frame();
  EXPECT_FALSE(d.shows("SETTINGS")) << "a match keeps its own top buttons";
  d.press(Key::Escape);
  ASSERT_TRUE(d.shows("PAUSED"));
  d.click_at(centre(hud::panel_settings_button(kScreen)));
  ASSERT_TRUE(d.shows("Frame cap"));
  d.click_at(centre(screens::settings_value(kScreen, SettingsColumn::General, 4)));
  EXPECT_TRUE(d.shows("60 fps"));
  // Escape leaves the page for the panel, and the next one resumes the match.
  d.press(Key::Escape);
  EXPECT_TRUE(d.shows("PAUSED"));
  d.press(Key::Escape);
  EXPECT_FALSE(d.shows("PAUSED"));
  EXPECT_EQ(d.app().chosen.settings.frame_cap, platform::FrameCap::Fps60);

  // A match begun while the page is open on a menu (the host started) shows it over the
  // paused match, and the panel after it.
  d.app().screen = screen::Menu{};
  d.frame();
  d.click_at(centre(hud::settings_button(kScreen)));
  ASSERT_TRUE(d.shows("Frame cap"));
  d.app().screen = d.app().practice();
  d.frame();
  EXPECT_TRUE(d.shows("Frame cap"));
  d.press(Key::Escape);
  EXPECT_TRUE(d.shows("PAUSED"));
}

TEST_F(SettingsPageTest, ABadFileIsSaidOnceAndLeftUntilAChange) {
  std::filesystem::create_directories(path_.parent_path());
  const std::string bad = "(up: \"Nope\", effects_volume: 300, window: Sideways, mute: 2)\n";
  std::ofstream(path_) << bad;
  {
    AppDriver d({}, std::nullopt, path_);
    for (int i = 0; i < 30; ++i) d.frame();
    EXPECT_EQ(d.app().chosen.settings, Settings{});
    ASSERT_EQ(d.outside().error_lines.size(), 1u);
    EXPECT_NE(d.outside().error_lines[0].find(path_.string()), std::string::npos);
  }
  EXPECT_EQ(read_text_file(path_).value_or(""), bad);
}

}  // namespace
}  // namespace tarvex::testing
