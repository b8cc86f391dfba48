// Real clients against the real tarvex-server, sessions made with `tarvex-server session`: two
// Apps (on the recording canvas, in process) play a match to its clock and go back to the room;
// and one App signed in from its saved session plays a rival the test steers over the game
// connection the App itself uses, knocks it out, wins, and plays again.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "client/app/screens.hpp"
#include "client/online/game_connection.hpp"
#include "core/content/builtin.hpp"
#include "core/rules/sight.hpp"
#include "tests/client/app/e2e_driver.hpp"
#include "tests/server/app_pair.hpp"
#include "tests/server/server_process.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex::testing {
namespace {

namespace sm = server_message;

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

  play_a_match_and_return(server.url(), *host_token, *guest_token);
}

// A second player on the game connection the App uses, run by the test: it joins by code, and
// while a match runs it sprints along a path from the Blue base to a spot the Red base can see,
// keeping what the server's snapshots told it.
class Rival {
 public:
  Rival(const std::string& url, const std::string& token)
      // A version-4 player, as today's clients are: one input a frame, unnumbered.
      : connection_(online::GameConnection::open(url, token, net::Version::V4)) {}

  void send(ClientMessage message) { connection_.send(std::move(message)); }

  void poll() {
    while (auto event = connection_.try_recv()) {
      if (const auto* closed = std::get_if<online::net_event::Closed>(&*event)) {
        ended_ = closed->reason;
        continue;
      }
      const auto& message = std::get<online::net_event::Message>(*event).message;
      if (const auto* started = std::get_if<sm::MatchStarted>(&message)) {
        me_ = started->you;
        waypoint_ = 0;
        ace_ = ace_start_ = std::nullopt;
      } else if (const auto* snapshot = std::get_if<sm::Snapshot>(&message)) {
        take(snapshot->snapshot);
      }
    }
    steer();
  }

  std::optional<Vec2> ace() const { return ace_; }
  std::optional<Vec2> ace_start() const { return ace_start_; }
  std::optional<Vec2> target() const { return alive_ ? position_ : std::nullopt; }
  const std::vector<MatchEvent>& events() const { return events_; }
  const std::optional<std::string>& ended() const { return ended_; }

 private:
  // Found on the built-in map with the game's own collision and sight: clear for a body, and
  // the last point is within 15 m of the Red base with nothing in between.
  static constexpr std::array<Vec2, 8> kPath = {{{0.0f, 19.0f},
                                                 {0.0f, 11.0f},
                                                 {2.0f, 11.0f},
                                                 {2.0f, 7.5f},
                                                 {4.0f, 7.5f},
                                                 {4.0f, 1.5f},
                                                 {3.5f, 1.5f},
                                                 {3.5f, -6.5f}}};

  void take(const Snapshot& snapshot) {
    events_.insert(events_.end(), snapshot.events.begin(), snapshot.events.end());
    for (const auto& event : snapshot.events) {
      const auto* back = std::get_if<match_event::Respawn>(&event);
      if (back && back->player == me_) waypoint_ = 0;
    }
    playing_ = !snapshot.result;
    for (const PlayerState& p : snapshot.players) {
      if (p.id == me_) {
        position_ = p.position;
        alive_ = p.alive;
      } else {
        ace_ = p.position;
        if (!ace_start_) ace_start_ = p.position;
      }
    }
  }

  void steer() {
    if (!playing_ || !position_ || !alive_ || !me_) return;
    if (length(kPath[waypoint_] - *position_) < 0.3f && waypoint_ + 1 < kPath.size()) ++waypoint_;
    const Vec2 to = kPath[waypoint_] - *position_;
    const float far = length(to);
    InputState input;
    // Forward is north, toward -z, on the controls' second axis.
    if (far > 0.1f) input.move_axis = Vec2{to.x / far, -to.z / far};
    input.sprint = true;
    input.aim_at = kPath[waypoint_];
    connection_.send(client_message::Input{input});
  }

  online::GameConnection connection_;
  std::optional<PlayerId> me_;
  std::size_t waypoint_ = 0;
  bool playing_ = false;
  bool alive_ = false;
  std::optional<Vec2> position_;
  std::optional<Vec2> ace_;
  std::optional<Vec2> ace_start_;
  std::vector<MatchEvent> events_;
  std::optional<std::string> ended_;
};

// Points the App's pointer at the rival and holds the trigger while the rival is in sight.
void shoot_at(AppDriver& ace, const Rival& rival, const MapDef& map) {
  const auto from = rival.ace();
  const auto target = rival.target();
  if (!from || !target || !sight::can_see(map.pieces, *from, *target)) {
    ace.input().release(platform::MouseButton::Left);
    return;
  }
  const platform::Size screen = ace.canvas().screen_size();
  const auto camera = screens::match_camera(screen, *from + ace.app().play.effects.camera_kick);
  ace.input().mouse = platform::world_to_screen(camera, screen, {target->x, target->z});
  if (!ace.input().held(platform::MouseButton::Left)) {
    ace.input().press(platform::MouseButton::Left);
  }
}

bool run_with(AppDriver& ace, Rival& rival, const std::function<bool()>& done) {
  return take_turns(
      [&] {
        rival.poll();
        ace.frame();
      },
      done);
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

template <class Event>
std::vector<Event> all_of(const std::vector<MatchEvent>& events) {
  std::vector<Event> found;
  for (const auto& e : events) {
    if (const auto* event = std::get_if<Event>(&e)) found.push_back(*event);
  }
  return found;
}

bool lobby_with_both(const AppDriver& d, const std::string& code) {
  return d.shows("ROOM CODE") && d.shows(code) && d.shows("ace (host)") && d.shows("rival");
}

// The match HUD over the world: the banner, the top buttons and the weapon panel.
bool match_hud(const AppDriver& d) {
  return d.shows("FIRST TO 15") && d.shows("PAUSE") && d.shows("EXIT") && d.shows("YOU") &&
         d.shows("ENEMY");
}

TEST(RealServerEndToEnd, SavedSessionCreatesStartsPlaysWinsAndGoesBackToTheRoom) {
  TempDir dir;
  const auto data = dir.path() / "data";
  const auto ace_token = make_session(data, "ace");
  const auto rival_token = make_session(data, "rival");
  ASSERT_TRUE(ace_token && rival_token);
  // Long enough for the rival to come into sight and fall; the clock then gives the result.
  ServerProcess server(data, {"--match-seconds", "16"});
  ASSERT_TRUE(server.started());
  const MapDef map = builtin::map("hangar").value();

  TempDir home;
  AppDriver d(options(server.url(), RoomAction{RoomAction::Create{2}}, true),
              store_with(home, server.url(), *ace_token));
  ASSERT_TRUE(std::holds_alternative<screen::SigningIn>(d.app().screen));

  // Signed in with the saved session, the room is created and its lobby shown.
  ASSERT_TRUE(d.run_until([&] { return !d.outside().lines.empty() && d.shows("ROOM CODE"); }))
      << "no lobby; it shows: " << shown(d);
  const std::string line = d.outside().lines.front();
  ASSERT_TRUE(line.starts_with("room code: ")) << line;
  const std::string code = line.substr(11);
  EXPECT_TRUE(d.shows(code));
  // The server took the saved token, and the room it made is ace's, two a side.
  EXPECT_EQ(occurrences(server.log(), R"("method":"GET","route":"/api/me","status":200)"), 1u);
  EXPECT_EQ(occurrences(server.log(), R"("event":"room_created","room":")" + code +
                                          R"(","team_size":2,"host":"ace")"),
            1u)
      << server.log();

  // The rival joins the other team; the host's client starts the match and its HUD follows.
  Rival rival(server.url(), *rival_token);
  rival.send(client_message::JoinRoom{code});
  ASSERT_TRUE(run_with(d, rival, [&] { return lobby_with_both(d, code); })) << shown(d);
  d.forget_seen();
  ASSERT_TRUE(run_with(d, rival, [&] { return match_hud(d); })) << "no match HUD: " << shown(d);

  // Playing: walk east for a moment and fire once, then shoot the rival when it comes into view.
  d.input().mouse = {900.0f, 420.0f};
  d.input().press(platform::Key::D);
  d.input().press(platform::MouseButton::Left);
  d.frame();
  d.input().release(platform::MouseButton::Left);
  ASSERT_TRUE(run_with(d, rival, [&] {
    return rival.ace() && rival.ace_start() && rival.ace()->x > rival.ace_start()->x + 0.2f;
  }));
  d.input().release(platform::Key::D);
  ASSERT_TRUE(run_with(d, rival,
                       [&] {
                         shoot_at(d, rival, map);
                         return d.shows("VICTORY") || d.shows("DEFEAT") || d.shows("DRAW");
                       }))
      << "no results table: " << shown(d);
  d.input().release(platform::MouseButton::Left);
  EXPECT_TRUE(d.shows("VICTORY") && d.shows("ace (you)") && d.shows("rival") &&
              d.shows("Back to the room"))
      << shown(d);

  // What the server made of the controls, seen from the rival's side: the shots, the kill and
  // the ace's next weapon; and what the App made of them: the feed, the notice, the round trip
  // and the result.
  const auto& events = rival.events();
  EXPECT_FALSE(all_of<match_event::Shot>(events).empty());
  const auto kills = all_of<match_event::Kill>(events);
  ASSERT_FALSE(kills.empty()) << "the rival was never knocked out";
  const auto weapons = all_of<match_event::NewWeapon>(events);
  ASSERT_FALSE(weapons.empty());
  EXPECT_EQ(weapons.front().player, kills.front().killer);
  const std::string next = weapons.front().name;
  // The weapon panel names the weapon held in capitals.
  std::string capitals = next;
  for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(d.saw(capitals)) << capitals;
  EXPECT_TRUE(
      d.saw_if([&](const std::string& t) { return t.starts_with("Kill!  Next: " + next); }));
  EXPECT_TRUE(d.saw_if([](const std::string& t) { return t.ends_with(" ms"); }));
  EXPECT_TRUE(d.saw("Your team wins"));
  EXPECT_EQ(occurrences(server.log(), R"("event":"match_started")"), 1u);

  // Back to the room, as a person would: the results screen's button.
  ASSERT_TRUE(d.click("Back to the room"));
  EXPECT_TRUE(lobby_with_both(d, code)) << "the way back shows the room at once";

  // The second stay in the room starts the match once more, and only once; the rival leaving
  // it hands the win to the ace's team.
  d.forget_seen();
  ASSERT_TRUE(run_with(d, rival, [&] { return match_hud(d); })) << shown(d);
  rival.send(client_message::LeaveRoom{});
  ASSERT_TRUE(run_with(d, rival, [&] { return d.shows("VICTORY") && d.shows("Back to the room"); }))
      << shown(d);
  for (int i = 0; i < 20; ++i) d.frame();
  EXPECT_EQ(occurrences(server.log(), R"("event":"match_started")"), 2u);

  // One connection all along, every message well-formed (the server refused nothing), the room
  // code printed only when the lobby was first entered, and no frame waited on the network.
  EXPECT_EQ(occurrences(server.log(), R"("event":"refused")"), 0u) << server.log();
  EXPECT_FALSE(rival.ended());
  EXPECT_EQ(d.outside().lines, std::vector<std::string>{"room code: " + code});
  EXPECT_TRUE(d.outside().error_lines.empty());
  EXPECT_TRUE(d.outside().opened.empty());
  // This server answers at once, so a frame that waited on it would show only when it waited on
  // the connection's own timers, of 500 ms and more; a shorter frame is the machine's load.
  fmt::print("[ figures  ] slowest of {} frames: {:.2f} ms\n", d.frames(),
             std::chrono::duration<double, std::milli>(d.slowest()).count());
  EXPECT_LT(d.slowest(), std::chrono::milliseconds(450));
}

}  // namespace
}  // namespace tarvex::testing
