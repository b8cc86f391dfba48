// The whole online path through the real App, in process, against a real server on loopback
// that serves the account API and the game server from one port: a saved session signs in, a
// room opens, the match is started automatically, played, ends in the results table, goes back to
// the room and starts again. And the frame loop never waits on the network, however slow the
// server is.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "client/ui/look.hpp"
#include "client/ui/widgets.hpp"
#include "tests/client/app/e2e_driver.hpp"
#include "tests/support/game_server.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex::testing {
namespace {

using namespace std::chrono_literals;
namespace cm = client_message;

constexpr auto kLongest = 200ms;  // what a frame may take at the very most

LaunchOptions options_for(const GameServer& server, std::optional<RoomAction> room, bool start) {
  LaunchOptions options;
  options.server = server.url();
  options.room = std::move(room);
  options.start = start;
  return options;
}

// A session saved by an earlier run for exactly this server text.
SessionStore saved_session(const TempDir& home, const GameServer& server) {
  SessionStore store{home.path() / "tarvex" / "session.json"};
  EXPECT_TRUE(store.save(server.url(), server.script().session_token));
  return store;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The lobby of the scripted room with both players in it.
bool lobby_with_both(const AppDriver& d, const GameScript& script) {
  return d.shows("ROOM CODE") && d.shows(script.room_code) &&
         d.shows(script.username + " (host)") && d.shows(script.rival);
}

// The match HUD over the world: the banner, the top buttons and the weapon panel.
bool match_hud(const AppDriver& d) {
  return d.shows("FIRST TO 15") && d.shows("PAUSE") && d.shows("EXIT") && d.shows("YOU") &&
         d.shows("ENEMY");
}

bool results_table(const AppDriver& d, const GameScript& script) {
  return d.shows("VICTORY") && d.shows(script.username + " (you)") && d.shows(script.rival) &&
         d.shows("Back to the room");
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

  GameServer server;  // the account API and the game, but no /api/sign-in: an older server
  AppDriver d(options_for(server, std::nullopt, false), std::nullopt);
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
  EXPECT_FALSE(d.app().offer.has_value());
  EXPECT_EQ(drawn(d.canvas()), drawn(part));
}

TEST(OnlineEndToEnd, SavedSessionCreatesStartsPlaysAndGoesBackToTheRoom) {
  GameServer server;
  const GameScript& script = server.script();
  TempDir home;
  AppDriver d(options_for(server, RoomAction{RoomAction::Create{2}}, true),
              saved_session(home, server));
  ASSERT_TRUE(std::holds_alternative<screen::SigningIn>(d.app().screen));

  // Signed in with the saved token, the room is created and its lobby shown.
  ASSERT_TRUE(d.run_until([&] { return d.shows("ROOM CODE") && d.shows(script.room_code); }))
      << "no lobby after " << d.frames() << " frames";
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/me");
  EXPECT_EQ(requests[0].authorization, "Bearer " + script.session_token);
  const auto opening = server.messages();
  ASSERT_GE(opening.size(), 2u);
  EXPECT_EQ(opening[0].message,
            ClientMessage(cm::Hello{net::kProtocolVersion, script.session_token}));
  EXPECT_EQ(opening[1].message, ClientMessage(cm::CreateRoom{2}));
  EXPECT_EQ(d.outside().lines, std::vector<std::string>{"room code: " + script.room_code});

  // The rival joins the other team; the host's client asks to start exactly once and the
  // match screen with its HUD follows.
  ASSERT_TRUE(d.run_until([&] { return lobby_with_both(d, script); }));
  d.forget_seen();
  ASSERT_TRUE(d.run_until([&] { return match_hud(d); })) << "no match HUD";
  EXPECT_EQ(server.count("start_match"), 1u);

  // Playing: walk east and fire once; the controls reach the server as input messages.
  d.input().mouse = {900.0f, 420.0f};
  d.input().press(platform::Key::D);
  d.input().press(platform::MouseButton::Left);
  d.frame();
  d.input().release(platform::MouseButton::Left);
  ASSERT_TRUE(d.run_until([&] { return results_table(d, script); })) << "no results table";
  d.input().release(platform::Key::D);
  EXPECT_EQ(server.count("start_match"), 1u);
  EXPECT_GE(server.count("input"), script.inputs_before_result);
  EXPECT_GE(server.count("ping"), 1u);
  bool walked_and_fired = false;
  for (const MessageRecord& r : server.messages()) {
    if (const auto* input = std::get_if<cm::Input>(&r.message)) {
      walked_and_fired |= input->input.fire_pressed && input->input.move_axis == Vec2{1.0f, 0.0f};
    }
  }
  EXPECT_TRUE(walked_and_fired) << "no input carried the walk and the shot";
  // What the snapshots' events and the pong put on the HUD: the kill in the feed, the new
  // weapon's notice, the round trip, then the result.
  EXPECT_TRUE(d.saw("M416"));
  EXPECT_TRUE(d.saw_if([](const std::string& t) { return t.starts_with("Kill!  Next: M416"); }));
  EXPECT_TRUE(d.saw_if([](const std::string& t) { return ends_with(t, " ms"); }));
  EXPECT_TRUE(d.saw("Your team wins"));

  // Back to the room, as a person would: the results screen's button.
  ASSERT_TRUE(d.click("Back to the room"));
  EXPECT_TRUE(lobby_with_both(d, script)) << "the way back shows the room at once";

  // The second stay in the room starts the match once more, and only once.
  d.forget_seen();
  ASSERT_TRUE(d.run_until([&] { return results_table(d, script); })) << "no second round";
  EXPECT_TRUE(d.saw("FIRST TO 15"));
  for (int i = 0; i < 20; ++i) d.frame();
  EXPECT_EQ(server.count("start_match"), 2u);
  EXPECT_EQ(server.rounds_decided(), 2);

  // Everything went over one connection, every frame was well-formed, and the room code line
  // was printed only when the lobby was first entered.
  for (const MessageRecord& r : server.messages()) EXPECT_EQ(r.connection, 0) << r.text;
  EXPECT_TRUE(server.undecodable().empty());
  EXPECT_EQ(d.outside().lines, std::vector<std::string>{"room code: " + script.room_code});
  EXPECT_TRUE(d.outside().error_lines.empty());
  EXPECT_TRUE(d.outside().opened.empty());
  EXPECT_LT(d.slowest(), kLongest);
}

TEST(OnlineEndToEnd, FramesNeverWaitOnAStalledServer) {
  GameServer server(ServerMode::Stall);
  TempDir home;
  AppDriver d(options_for(server, std::nullopt, false), saved_session(home, server));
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

  // Into the menu the way the account's answer would lead, then into a room: the connection
  // to the game server is accepted and its opening handshake is never answered.
  auto menu = d.app().after_sign_in(Player{"user-ace", "ace"});
  ASSERT_TRUE(menu);
  d.app().screen = std::move(*menu);
  d.frame();
  ASSERT_TRUE(d.shows("Signed in as ace"));
  ASSERT_TRUE(d.click("Create a room"));
  ASSERT_TRUE(d.shows("How big is the room?"));
  ASSERT_TRUE(d.click("2 v 2"));
  ASSERT_TRUE(d.shows("Opening the room..."));
  frames = 0;
  int frames_opening = 0;
  ASSERT_TRUE(d.run_until([&] {
    ++frames;
    frames_opening += d.shows("Opening the room...") ? 1 : 0;
    return seen_request("/api/ws") && frames >= 30;
  }));
  EXPECT_EQ(frames_opening, frames);
  ASSERT_TRUE(d.app().connection.has_value());

  // Screens still answer input while the handshake hangs.
  menu = d.app().after_sign_in(Player{"user-ace", "ace"});
  ASSERT_TRUE(menu);
  d.app().screen = std::move(*menu);
  d.frame();
  ASSERT_TRUE(d.click("Join with a code"));
  ASSERT_TRUE(d.shows("Type the room code"));
  d.type(U"k7q2z");
  EXPECT_TRUE(d.canvas().find_text("K7Q2Z_") || d.canvas().find_text("K7Q2Z "));
  d.press(platform::Key::Backspace);
  EXPECT_TRUE(d.canvas().find_text("K7Q2_") || d.canvas().find_text("K7Q2 "));
  d.press(platform::Key::Escape);
  EXPECT_TRUE(d.shows("Signed in as ace"));
  EXPECT_TRUE(d.app().connection.has_value()) << "the hanging connection is kept";
  EXPECT_TRUE(server.messages().empty());

  EXPECT_LT(d.slowest(), kLongest) << "a frame waited on the network";
  std::printf("slowest of %d frames: %.2f ms\n", d.frames(),
              std::chrono::duration<double, std::milli>(d.slowest()).count());
}

TEST(OnlineEndToEnd, SigningOutFromASilentGameServerKeepsFramesShort) {
  // The game server took the connection and then went quiet: it answers nothing, not even the
  // Close that goes out when the player signs out and the connection is dropped.
  GameServer server(ServerMode::SilentGame);
  TempDir home;
  AppDriver d(options_for(server, RoomAction{RoomAction::Create{2}}, false),
              saved_session(home, server));
  ASSERT_TRUE(d.run_until([&] { return server.websockets_heard() == 1; }));
  ASSERT_TRUE(d.shows("Opening the room..."));
  auto menu = d.app().after_sign_in(Player{"user-ace", "ace"});
  ASSERT_TRUE(menu);
  d.app().screen = std::move(*menu);
  d.frame();
  ASSERT_TRUE(d.app().connection.has_value());

  ASSERT_TRUE(d.click("Sign out"));
  EXPECT_TRUE(d.shows("Sign in with Google"));
  EXPECT_FALSE(d.app().connection.has_value());
  EXPECT_LT(d.slowest(), kLongest)
      << "signing out waited " << std::chrono::duration<double, std::milli>(d.slowest()).count()
      << " ms in one frame for the game server to answer the Close";
}

}  // namespace
}  // namespace tarvex::testing
