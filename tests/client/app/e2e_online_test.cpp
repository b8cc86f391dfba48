// The frame loop never waits on the network, however the server fails: the real App, in
// process, against a server on loopback that takes its connections and then stalls or falls
// silent. The online path against the real server is tests/server/e2e_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client/present/hud.hpp"
#include "client/ui/look.hpp"
#include "client/ui/widgets.hpp"
#include "tests/client/app/e2e_driver.hpp"
#include "tests/support/faulty_server.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex::testing {
namespace {

using namespace std::chrono_literals;
// What a frame may take at the very most. A frame that waited on one of these servers would
// wait at least the connection's 500 ms for an answer to its Close, or a request's or a
// handshake's 10 s; a shorter frame is the machine's load, not the network.
constexpr auto kLongest = 450ms;

void print_slowest(const AppDriver& d) {
  fmt::print("[ figures  ] slowest of {} frames: {:.2f} ms\n", d.frames(),
             std::chrono::duration<double, std::milli>(d.slowest()).count());
}

LaunchOptions options_for(const FaultyServer& server) {
  LaunchOptions options;
  options.server = server.url();
  return options;
}

// A session saved by an earlier run for exactly this server text.
SessionStore saved_session(const TempDir& home, const FaultyServer& server) {
  SessionStore store{home.path() / "tarvex" / "session.json"};
  EXPECT_TRUE(store.save(server.url(), "session-ace"));
  return store;
}

// Into the menu the way the account's answer would lead.
void to_the_menu(AppDriver& d) {
  auto menu = d.app().after_sign_in(Player{"user-ace", "ace"});
  ASSERT_TRUE(menu);
  d.app().screen = std::move(*menu);
  d.frame();
  ASSERT_TRUE(d.shows("Signed in as ace"));
}

// From the menu into a new room: the App opens its connection to the game server.
void open_a_room(AppDriver& d) {
  ASSERT_TRUE(d.click("Create a room"));
  ASSERT_TRUE(d.shows("How big is the room?"));
  ASSERT_TRUE(d.click("2 v 2"));
  ASSERT_TRUE(d.shows("Opening the room..."));
}

// Everything a frame drew, as comparable text.
std::vector<std::string> drawn(const platform::RecordingCanvas& canvas) {
  std::vector<std::string> ops;
  for (const platform::DrawOp& op : canvas.ops()) {
    ops.push_back(fmt::format("{} {},{} {}x{} {} {},{},{},{} '{}' {}", static_cast<int>(op.kind),
                              op.points[0].x, op.points[0].y, op.extent.x, op.extent.y,
                              op.thickness, op.color.r, op.color.g, op.color.b, op.color.a, op.text,
                              op.size));
  }
  return ops;
}

TEST(OnlineEndToEnd, ASignInScreenFromAServerWithoutSettingsIsTheOneItAlwaysWas) {
  // The Part's screen, drawn here from its layout: title, tagline, one primary button.
  platform::RecordingCanvas part{platform::Size{1280, 800}};
  look::begin_menu_screen(part);
  const float y = 0.35f * 800.0f;
  look::title(part, y);
  look::centred(part, "4v4 Tarvex. Fourteen guns, one pan.", y + 60, 30, look::kGrey);
  ui::button(part, platform::Input{}, "Sign in with Google", ui::ButtonStyle::Primary, y + 130);
  // Beside it only the Settings button, at the top right.
  hud::draw_settings_button(part, hud::settings_button(part.screen_size()), {});

  FaultyServer server(Fault::OlderServer);  // no /api/sign-in
  AppDriver d(options_for(server), std::nullopt);
  d.frame();
  EXPECT_EQ(drawn(d.canvas()), drawn(part));  // nothing can have answered yet
  ASSERT_TRUE(d.run_until([&] {
    const auto& s = std::get<screen::SignIn>(d.app().screen);
    return s.asked && !s.asking;
  })) << "the server was never asked, or never answered";
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/sign-in");
  d.frame();
  EXPECT_FALSE(d.app().session.offer.has_value());
  EXPECT_EQ(drawn(d.canvas()), drawn(part));
}

TEST(OnlineEndToEnd, FramesNeverWaitOnAStalledServer) {
  FaultyServer server(Fault::Stall);
  TempDir home;
  AppDriver d(options_for(server), saved_session(home, server));
  const auto seen_request = [&](std::string_view target) {
    for (const HttpRecord& r : server.requests()) {
      if (r.target == target) return true;
    }
    return false;
  };

  // The account service took the request and never answers: "Signing in..." every frame.
  int frames_signing_in = 0;
  int frames = 0;
  ASSERT_TRUE(d.run_until([&] {
    ++frames;
    frames_signing_in += d.shows("Signing in...") ? 1 : 0;
    return seen_request("/api/me") && frames >= 60;
  }));
  EXPECT_EQ(frames_signing_in, frames);
  EXPECT_TRUE(std::holds_alternative<screen::SigningIn>(d.app().screen));

  // Into the menu, then into a room: the connection to the game server is accepted and its
  // opening handshake is never answered.
  ASSERT_NO_FATAL_FAILURE(to_the_menu(d));
  ASSERT_NO_FATAL_FAILURE(open_a_room(d));
  frames = 0;
  int frames_opening = 0;
  ASSERT_TRUE(d.run_until([&] {
    ++frames;
    frames_opening += d.shows("Opening the room...") ? 1 : 0;
    return seen_request("/api/ws") && frames >= 30;
  }));
  EXPECT_EQ(frames_opening, frames);
  ASSERT_TRUE(d.app().link.connection.has_value());

  // Screens still answer input while the handshake hangs.
  ASSERT_NO_FATAL_FAILURE(to_the_menu(d));
  ASSERT_TRUE(d.click("Join with a code"));
  ASSERT_TRUE(d.shows("Type the room code"));
  d.type(U"k7q2z");
  EXPECT_TRUE(d.canvas().find_text("K7Q2Z_") || d.canvas().find_text("K7Q2Z "));
  d.press(platform::Key::Backspace);
  EXPECT_TRUE(d.canvas().find_text("K7Q2_") || d.canvas().find_text("K7Q2 "));
  d.press(platform::Key::Escape);
  EXPECT_TRUE(d.shows("Signed in as ace"));
  EXPECT_TRUE(d.app().link.connection.has_value()) << "the hanging connection is kept";
  EXPECT_EQ(server.websockets_heard(), 0);

  print_slowest(d);
  EXPECT_LT(d.slowest(), kLongest) << "a frame waited on the network";
}

TEST(OnlineEndToEnd, SigningOutFromASilentGameServerKeepsFramesShort) {
  // The game server took the connection and then went quiet: it answers nothing, not even the
  // Close that goes out when the player signs out and the connection is dropped.
  FaultyServer server(Fault::SilentGame);
  TempDir home;
  AppDriver d(options_for(server), saved_session(home, server));
  ASSERT_NO_FATAL_FAILURE(to_the_menu(d));
  ASSERT_NO_FATAL_FAILURE(open_a_room(d));
  ASSERT_TRUE(d.run_until([&] { return server.websockets_heard() == 1; }));
  ASSERT_TRUE(d.shows("Opening the room..."));
  ASSERT_NO_FATAL_FAILURE(to_the_menu(d));
  ASSERT_TRUE(d.app().link.connection.has_value());

  ASSERT_TRUE(d.click("Sign out"));
  EXPECT_TRUE(d.shows("Sign in with Google"));
  EXPECT_FALSE(d.app().link.connection.has_value());
  print_slowest(d);
  EXPECT_LT(d.slowest(), kLongest)
      << "signing out waited " << std::chrono::duration<double, std::milli>(d.slowest()).count()
      << " ms in one frame for the game server to answer the Close";
}

}  // namespace
}  // namespace tarvex::testing
