// Two real clients (the App on the recording canvas, in process) against the real tarvex-server:
// sessions made with `tarvex-server session`, one creates a room and starts, the other joins
// with the printed code, the match runs out its clock, both see the results table and go back
// to the room.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/client/app/e2e_driver.hpp"
#include "tests/server/server_process.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex::testing {
namespace {

SessionStore store_with(const TempDir& home, const std::string& url, const std::string& token) {
  SessionStore store{home.path() / "tarvex" / "session.json"};
  EXPECT_TRUE(store.save(url, token));
  return store;
}

LaunchOptions options(const std::string& url, RoomAction room, bool start) {
  LaunchOptions o;
  o.server = url;
  o.room = std::move(room);
  o.start = start;
  return o;
}

std::string shown(const AppDriver& d) {
  std::string texts;
  for (const auto* op : d.canvas().of_kind(platform::OpKind::Text)) texts += op->text + " | ";
  return texts;
}

bool results(const AppDriver& d) {
  return (d.shows("VICTORY") || d.shows("DEFEAT") || d.shows("DRAW")) &&
         d.shows("Back to the room");
}

// Frames of both clients in turn until `done`, or false after `limit`.
bool run_both(AppDriver& a, AppDriver& b, const std::function<bool()>& done,
              std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    a.frame();
    b.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  return true;
}

// The top edge of the button labelled `label` in the last frame, and whether it has the
// primary look (dark label on orange) rather than the plain one (white label).
struct Button {
  float top = 0.0f;
  bool primary = false;
};
std::optional<Button> button(const AppDriver& d, std::string_view label) {
  const platform::DrawOp* text = d.canvas().find_text(label);
  if (!text) return std::nullopt;
  return Button{text->points[0].y - 41.0f, text->color.r < 0.5f};
}

TEST(RealServerEndToEnd, AServerOfferingOnlyGuestsShowsOneButtonThatLetsAGuestIn) {
  TempDir dir;
  ServerProcess server(dir.path() / "data", {"--guest-sign-in"});
  ASSERT_TRUE(server.started());
  TempDir home;
  const SessionStore store{home.path() / "tarvex" / "session.json"};
  LaunchOptions o;
  o.server = server.url();
  AppDriver d(o, store);
  ASSERT_TRUE(d.run_until([&] { return d.shows("Play as guest"); }));
  EXPECT_FALSE(d.shows("Sign in with Google"));
  // Alone it takes the Part's one button's place and look.
  const auto guest = button(d, "Play as guest");
  EXPECT_FLOAT_EQ(guest->top, 0.35f * 800.0f + 130.0f);
  EXPECT_TRUE(guest->primary);

  ASSERT_TRUE(d.click("Play as guest"));
  ASSERT_TRUE(d.run_until([&] { return d.shows("Pick your username"); })) << shown(d);
  d.type(U"Rookie_1");
  d.press(platform::Key::Enter);
  ASSERT_TRUE(d.run_until([&] { return d.shows("Signed in as Rookie_1"); })) << shown(d);
  // Kept like a Google sign-in's session: the next start signs in with it.
  const auto token = store.load(server.url());
  ASSERT_TRUE(token);
  EXPECT_EQ(request("GET", server.url() + "/api/me", {}, *token).status, 200);
}

TEST(RealServerEndToEnd, GuestsBelowGoogleAndTheServedWebConfigurationInTheBrowserPage) {
  TempDir dir;
  const auto config = dir.write(
      "web.json",
      R"({"apiKey":"served-key","authDomain":"lan.firebaseapp.com","projectId":"lan-party","appId":"1:2:web:3"})");
  ServerProcess server(dir.path() / "data",
                       {"--guest-sign-in", "--firebase-web-config", config.string(),
                        "--google-keys", "http://127.0.0.1:9/keys"});
  ASSERT_TRUE(server.started());
  LaunchOptions o;
  o.server = server.url();
  AppDriver d(o, std::nullopt);
  ASSERT_TRUE(d.run_until([&] { return d.shows("Play as guest"); }));
  const auto google = button(d, "Sign in with Google");
  const auto guest = button(d, "Play as guest");
  ASSERT_TRUE(google && guest);
  EXPECT_FLOAT_EQ(guest->top - google->top, 80.0f);
  EXPECT_TRUE(google->primary);
  EXPECT_FALSE(guest->primary);

  ASSERT_TRUE(d.click("Sign in with Google"));
  ASSERT_EQ(d.outside().opened.size(), 1u);
  const std::string page = request("GET", d.outside().opened[0]).body;
  EXPECT_NE(page.find(R"("apiKey":"served-key")"), std::string::npos) << page;
  EXPECT_NE(page.find(R"("projectId":"lan-party")"), std::string::npos);
}

TEST(RealServerEndToEnd, TwoClientsPlayAMatchToItsResultAndReturnToTheRoom) {
  TempDir dir;
  const auto data = dir.path() / "data";
  const auto host_token = make_session(data, "Hosty");
  const auto guest_token = make_session(data, "Guesty");
  ASSERT_TRUE(host_token && guest_token);
  ServerProcess server(data, {"--match-seconds", "3"});
  ASSERT_TRUE(server.started());

  TempDir host_home, guest_home;
  AppDriver host(options(server.url(), RoomAction{RoomAction::Create{2}}, true),
                 store_with(host_home, server.url(), *host_token));
  ASSERT_TRUE(host.run_until([&] { return !host.outside().lines.empty(); }))
      << "the host printed no room code; it shows: " << shown(host);
  const std::string line = host.outside().lines.front();
  ASSERT_TRUE(line.starts_with("room code: ")) << line;
  const std::string code = line.substr(11);

  AppDriver guest(options(server.url(), RoomAction{RoomAction::Join{code}}, false),
                  store_with(guest_home, server.url(), *guest_token));
  ASSERT_TRUE(run_both(host, guest, [&] {
    return host.shows("FIRST TO 15") && guest.shows("FIRST TO 15");
  })) << "the match did not start on both";
  ASSERT_TRUE(run_both(host, guest, [&] { return results(host) && results(guest); }))
      << "no results table on both";
  EXPECT_TRUE(host.shows("DRAW"));  // nobody fired: the clock decides

  guest.forget_seen();
  ASSERT_TRUE(guest.click("Back to the room"));
  ASSERT_TRUE(host.click("Back to the room"));
  ASSERT_TRUE(run_both(host, guest, [&] { return guest.saw("ROOM CODE") && guest.saw(code); }));
  EXPECT_TRUE(host.outside().error_lines.empty());
  EXPECT_TRUE(guest.outside().error_lines.empty());
}

}  // namespace
}  // namespace tarvex::testing
