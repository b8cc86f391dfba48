#include <gtest/gtest.h>

#include "client/app/launch_options.hpp"

namespace tarvex {
namespace {

// The span only views the list's backing array, which lasts until the end of the calling
// expression, so the arguments must be used up within the call.
std::expected<LaunchOptions, std::string> parse(std::initializer_list<std::string_view> args) {
  return LaunchOptions::parse(std::span<const std::string_view>(args.begin(), args.size()));
}

TEST(LaunchOptions, Defaults) {
  const auto o = parse({});
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->map, "hangar");
  // A build that names no server plays on the local one, at the default port.
  const std::string_view named = TARVEX_DEFAULT_SERVER;
  EXPECT_EQ(o->server, named.empty() ? "http://127.0.0.1:7878" : std::string(named));
  EXPECT_FALSE(o->screenshot.has_value());
  EXPECT_FALSE(o->room.has_value());
  EXPECT_EQ(o->after, 2.0);
  EXPECT_FALSE(o->practice);
  EXPECT_FALSE(o->start);
  EXPECT_FALSE(o->mute);
  EXPECT_FALSE(o->window);
  EXPECT_FALSE(o->server_given);
}

TEST(LaunchOptions, EveryOptionAndLastRoomActionWins) {
  const auto o =
      parse({"--map", "--practice", "--server", "http://127.0.0.1:9/", "--screenshot", "out.png",
             "--after", "1.5", "--join", "ABC", "--create", "+4", "--start", "--mute"});
  ASSERT_TRUE(o.has_value()) << o.error();
  EXPECT_EQ(o->map, "--practice");
  EXPECT_FALSE(o->practice);
  EXPECT_EQ(o->server, "http://127.0.0.1:9/");
  EXPECT_TRUE(o->server_given);
  // Naming the local default is still a choice: the program then starts nothing.
  EXPECT_TRUE(parse({"--server", default_server_url()})->server_given);
  EXPECT_EQ(o->screenshot, std::filesystem::path("out.png"));
  EXPECT_EQ(o->after, 1.5);
  EXPECT_EQ(o->room, (RoomAction{RoomAction::Create{4}}));
  EXPECT_TRUE(o->start);
  EXPECT_TRUE(o->mute);

  EXPECT_EQ(parse({"--create", "3", "--join", "ABC"})->room, (RoomAction{RoomAction::Join{"ABC"}}));
  EXPECT_EQ(parse({"--after", "0"})->after, 0.0);
  EXPECT_TRUE(parse({"--practice"})->practice);
  // The last of --fullscreen and --windowed wins.
  EXPECT_EQ(parse({"--windowed", "--fullscreen"})->window, platform::WindowMode::Fullscreen);
  EXPECT_EQ(parse({"--fullscreen", "--windowed"})->window, platform::WindowMode::Windowed);
}

TEST(LaunchOptions, Errors) {
  struct Case {
    std::vector<std::string_view> args;
    const char* message;
  };
  // The range case, 4294967296, is 2^32, one more than 32 unsigned bits can hold.
  const Case cases[] = {
      {{"-h"}, "unknown option '-h'"},
      {{"--help"}, "unknown option '--help'"},
      {{"--map=x"}, "unknown option '--map=x'"},
      {{"hangar"}, "unknown option 'hangar'"},
      {{"--screenshot"}, "--screenshot needs a value"},
      {{"--practice", "--map"}, "--map needs a value"},
      {{"--create", "-4"}, "--create needs a whole number, got '-4'"},
      {{"--create", "4.0"}, "--create needs a whole number, got '4.0'"},
      {{"--create", ""}, "--create needs a whole number, got ''"},
      {{"--create", "+"}, "--create needs a whole number, got '+'"},
      {{"--create", " 4"}, "--create needs a whole number, got ' 4'"},
      {{"--create", "4294967296"}, "--create needs a whole number, got '4294967296'"},
      {{"--after", "-1"}, "--after needs a number of seconds, got '-1'"},
      {{"--after", "inf"}, "--after needs a number of seconds, got 'inf'"},
      {{"--after", "NaN"}, "--after needs a number of seconds, got 'NaN'"},
      {{"--after", "x"}, "--after needs a number of seconds, got 'x'"},
      {{"--after", "1s"}, "--after needs a number of seconds, got '1s'"},
      {{"--bogus", "--after", "x"}, "unknown option '--bogus'"},  // the first error wins
  };
  for (const Case& c : cases) {
    const auto o = LaunchOptions::parse(c.args);
    // Stops the test at the first accepted case, since reading error() from a result that holds a
    // value is undefined.
    ASSERT_FALSE(o.has_value()) << c.message;
    EXPECT_EQ(o.error(), c.message);
  }
}

}  // namespace
}  // namespace tarvex
