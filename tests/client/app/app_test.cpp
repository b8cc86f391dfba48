// The screen machine through App::frame: a recording canvas stands in for the window, input is
// made up per frame, and server events are handed in as the connection would deliver them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "client/app/app.hpp"
#include "client/app/browser.hpp"
#include "client/app/screens.hpp"
#include "client/platform/recording_canvas.hpp"
#include "client/platform/text_fit.hpp"
#include "client/present/renderer.hpp"
#include "client/ui/look.hpp"
#include "core/content/builtin.hpp"
#include "tests/client/online/connection_server.hpp"
#include "tests/client/online/loopback.hpp"
#include "tests/support/text_inside.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex {
namespace {

namespace sm = server_message;
using online::NetEvent;
using platform::Key;
using platform::MouseButton;

Content builtin_content() {
  return {builtin::map("hangar").value(), builtin::weapons().value(), builtin::movement().value(),
          builtin::sounds().value()};
}

RoomPlayer member(std::string name, Team team, bool host = false) {
  return {std::move(name), team, host};
}

RoomState room(std::uint64_t team_size, std::vector<RoomPlayer> players, bool host,
               bool playing = false) {
  return {"ABC123", team_size, std::move(players), host, playing};
}

NetEvent message(ServerMessage m) {
  return online::net_event::Message{std::move(m)};
}

class AppTest : public ::testing::Test {
 protected:
  // Starts the application against `server` with the given options (server filled in).
  void start(LaunchOptions options = {}) {
    options.server = server_;
    Services services;
    services.open_browser = [this](const std::string& address) -> std::optional<Receiver<bool>> {
      opened_.push_back(address);
      if (!browser_works_) return std::nullopt;
      auto [verdict, receiver] = channel<bool>();
      browser_verdict_ = std::move(verdict);
      return std::move(receiver);
    };
    services.print_line = [this](std::string_view line) { out_.emplace_back(line); };
    services.print_error_line = [this](std::string_view line) { err_.emplace_back(line); };
    services.locate_store = [this] { return std::optional<SessionStore>(store_); };
    app_.emplace(App::create(std::move(options), builtin_content(), Rng(7), std::move(services)));
  }

  void frame(float dt = 1.0f / 60.0f) {
    now_ += static_cast<double>(dt);
    canvas_.reset_ops();
    app_->frame(renderer_, Frame{canvas_, input_, now_, dt});
    input_.next_frame();
  }

  // Runs frames until `done` holds, for at most ten seconds of real time.
  template <class Done>
  bool frames_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  template <class S>
  bool on() const {
    return std::holds_alternative<S>(app_->screen);
  }
  template <class S>
  S& screen() {
    return std::get<S>(app_->screen);
  }

  // Presses the left button on the centre of the 420 x 64 widget whose top edge is at y.
  void click_widget_at(float y) {
    input_.mouse = {640.0f, y + 32.0f};
    input_.press(MouseButton::Left);
  }

  bool drew(std::string_view text) const { return canvas_.find_text(text) != nullptr; }

  // Has the app play into a real mixer, rendered offline a buffer at a time.
  void hear_through_a_mixer() {
    mixer_.emplace(audio::bank(builtin_content().sounds));
    app_->ears.mixer = &*mixer_;
  }
  // Renders one buffer; the voices still sounding after it.
  std::size_t sounding() {
    std::vector<float> out(2 * 512);
    mixer_->render(out);
    return mixer_->voices_playing();
  }
  void until_quiet() {
    for (int i = 0; i < 500 && sounding() > 0; ++i) {
    }
  }

  // Puts the application on a screen as if the server had it in (or opening) a room.
  void enter(Screen s, RoomStay stay = RoomStay::In) {
    app_->screen = std::move(s);
    app_->link.room_stay = stay;
  }

  TempDir dir_;
  SessionStore store_{dir_.path() / "tarvex" / "session.json"};
  std::string server_ = "http://127.0.0.1:9";
  platform::RecordingCanvas canvas_{{1280, 800}};
  Renderer renderer_ = Renderer::create(canvas_).value();
  platform::Input input_;
  double now_ = 0.0;
  bool browser_works_ = true;
  Sender<bool> browser_verdict_;  // what the browser opener will say, once it exits
  std::vector<std::string> opened_, out_, err_;
  std::optional<platform::Mixer> mixer_;  // before the app, which may point at it
  std::optional<App> app_;
};

TEST_F(AppTest, FirstScreen) {
  start();
  EXPECT_TRUE(on<screen::SignIn>());
  LaunchOptions practice;
  practice.practice = true;
  ASSERT_TRUE(store_.save(server_, "token").has_value());
  start(practice);  // no sign-in is tried in practice, even with a saved session
  EXPECT_TRUE(on<screen::Practice>());
  EXPECT_EQ(app_->session.token, "token");
}

TEST_F(AppTest, RefusedSessionAtStartUpIsForgotten) {
  testing::StubHttpServer account;
  account.answer_with(testing::StubHttpServer::response("401 Unauthorized", "{}"));
  server_ = account.url();
  ASSERT_TRUE(store_.save(server_, "stale").has_value());
  start();
  ASSERT_TRUE(on<screen::SigningIn>());
  frame();
  ASSERT_TRUE(frames_until([&] { return !on<screen::SigningIn>(); }));
  EXPECT_TRUE(on<screen::SignIn>());
  EXPECT_FALSE(screen<screen::SignIn>().error.has_value());
  EXPECT_EQ(store_.load(server_), std::nullopt);
  EXPECT_EQ(app_->session.token, std::nullopt);
  // The sign-in screen may have asked for the server's ways in since; it is the first request
  // that checked the session.
  const auto requests = account.requests();
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/me");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer stale");
}

TEST_F(AppTest, OtherAccountErrorsShowOnTheSignInScreen) {
  testing::StubHttpServer account;
  account.answer_with(testing::StubHttpServer::response("500 Internal Server Error", "{}"));
  server_ = account.url();
  ASSERT_TRUE(store_.save(server_, "token").has_value());
  start();
  ASSERT_TRUE(frames_until([&] { return !on<screen::SigningIn>(); }));
  ASSERT_TRUE(on<screen::SignIn>());
  EXPECT_EQ(screen<screen::SignIn>().error, "the server answered 500 Internal Server Error");
  frame();
  EXPECT_TRUE(drew("the server answered 500 Internal Server Error"));
  EXPECT_EQ(store_.load(server_), "token");  // only a refusal forgets the session
}

TEST_F(AppTest, ErrorEventsLandWhereTheScreenShowsThem) {
  start();
  const auto error = [](const char* text) { return message(sm::Error{text}); };

  app_->screen = screen::Menu{};
  app_->handle(error("menu"), now_);
  EXPECT_EQ(screen<screen::Menu>().error, "menu");

  app_->screen = screen::RoomSize{};
  app_->handle(error("size"), now_);
  EXPECT_EQ(screen<screen::Menu>().error, "size");

  app_->screen = screen::JoinCode{"AB12", std::nullopt};
  app_->handle(error("code"), now_);
  EXPECT_EQ(screen<screen::JoinCode>().code, "AB12");
  EXPECT_EQ(screen<screen::JoinCode>().error, "code");

  app_->screen = screen::Opening{};
  app_->handle(error("opening"), now_);
  EXPECT_EQ(screen<screen::JoinCode>().code, "");
  EXPECT_EQ(screen<screen::JoinCode>().error, "opening");

  app_->screen = screen::Lobby{room(2, {}, true), std::nullopt};
  app_->handle(error("lobby"), now_);
  EXPECT_EQ(screen<screen::Lobby>().error, "lobby");

  app_->screen = app_->practice();
  app_->handle(error("elsewhere"), now_);
  EXPECT_EQ(screen<screen::Menu>().error, "elsewhere");
}

TEST_F(AppTest, TwoEventsInOneFrameSeeEachOthersScreens) {
  start();
  enter(screen::Opening{}, RoomStay::Waiting);
  app_->handle(message(sm::Room{room(2, {member("me", Team::Red, true)}, true)}), now_);
  app_->handle(message(sm::MatchStarted{3, "hangar"}), now_);
  EXPECT_TRUE(on<screen::Online>());

  enter(screen::Opening{}, RoomStay::Waiting);
  app_->handle(message(sm::Error{"full"}), now_);
  app_->handle(message(sm::Room{room(2, {}, false)}), now_);
  ASSERT_TRUE(on<screen::Lobby>());
  EXPECT_FALSE(screen<screen::Lobby>().error.has_value());
}

TEST_F(AppTest, ANewMatchNeverOpensBehindAnOldPausePanel) {
  start();
  enter(screen::Lobby{room(2, {member("me", Team::Red, true)}, true), std::nullopt});
  app_->play.menu = MenuState::Paused;  // left open when the last match ended without a report
  app_->handle(message(sm::MatchStarted{3, "hangar"}), now_);
  EXPECT_TRUE(on<screen::Online>());
  EXPECT_EQ(app_->play.menu, MenuState::Closed);
}

TEST(MatchCamera, ShowsTwentySixMetresAndStaysFiniteWhenMinimised) {
  const auto camera = screens::match_camera({1600, 800}, {3.0f, 4.0f});
  EXPECT_EQ(camera.target, (platform::Point{3.0f, 4.0f}));
  EXPECT_FLOAT_EQ(camera.zoom.x, 2.0f / (2.0f * 26.0f));
  EXPECT_FLOAT_EQ(camera.zoom.y, 2.0f / 26.0f);
  const auto minimised = screens::match_camera({0, 0}, {});
  EXPECT_TRUE(std::isfinite(minimised.zoom.x) && std::isfinite(minimised.zoom.y));
}

TEST_F(AppTest, RoomCodeIsPrintedOnEnteringTheLobbyOnly) {
  start();
  enter(screen::Opening{}, RoomStay::Waiting);
  const RoomState mine = room(2, {member("me", Team::Red, true)}, true);
  app_->handle(message(sm::Room{mine}), now_);
  app_->handle(message(sm::Room{mine}), now_);  // an update of the lobby
  app_->screen = screen::Menu{};
  app_->handle(message(sm::Room{room(2, {}, false)}), now_);  // not the host
  EXPECT_THAT(out_, ::testing::ElementsAre("room code: ABC123"));
}

TEST_F(AppTest, RoomMessagesThatCrossALeaveAreDropped) {
  start();
  const RoomState old_room = room(2, {member("me", Team::Red, true)}, true);
  enter(screen::Lobby{old_room, std::nullopt});
  app_->send(client_message::LeaveRoom{});
  app_->screen = screen::Menu{};
  // The server updated the room before it read the leave: the player stays on the menu.
  app_->handle(message(sm::Room{old_room}), now_);
  app_->handle(message(sm::MatchStarted{3, "hangar"}), now_);
  EXPECT_TRUE(on<screen::Menu>());

  // A new room asked for before the leave is answered: only what follows the answer counts.
  app_->send(client_message::CreateRoom{3});
  app_->screen = screen::Opening{};
  app_->handle(message(sm::Room{old_room}), now_);
  EXPECT_TRUE(on<screen::Opening>());
  app_->handle(message(sm::LeftRoom{}), now_);  // the answer to the leave
  EXPECT_TRUE(on<screen::Opening>());
  RoomState new_room = room(3, {member("me", Team::Red, true)}, true);
  new_room.code = "NEW777";
  app_->handle(message(sm::Room{new_room}), now_);
  ASSERT_TRUE(on<screen::Lobby>());
  EXPECT_EQ(screen<screen::Lobby>().room.code, "NEW777");
  EXPECT_THAT(out_, ::testing::ElementsAre("room code: NEW777"));

  // Out of every room, a late left_room moves no one: not the room-size form, not practice.
  app_->send(client_message::LeaveRoom{});
  app_->handle(message(sm::LeftRoom{}), now_);
  for (const bool practice : {false, true}) {
    app_->screen = practice ? app_->practice() : Screen{screen::RoomSize{}};
    const auto before = app_->screen.index();
    app_->handle(message(sm::LeftRoom{}), now_);
    app_->handle(message(sm::Room{old_room}), now_);
    EXPECT_EQ(app_->screen.index(), before);
  }

  // The server putting the player out of a room they are in still shows the menu.
  enter(screen::Lobby{new_room, std::nullopt});
  app_->handle(message(sm::LeftRoom{}), now_);
  EXPECT_TRUE(on<screen::Menu>());
}

TEST_F(AppTest, RoomCodeReachesTheTerminalEscaped) {
  start();
  enter(screen::Opening{}, RoomStay::Waiting);
  RoomState hostile = room(2, {member("me", Team::Red, true)}, true);
  hostile.code = "AB\x1b[2J\xc2\x9b\xff\\C\xc3\xa9";
  app_->handle(message(sm::Room{hostile}), now_);
  EXPECT_THAT(out_, ::testing::ElementsAre("room code: AB\\u{1b}[2J\\u{9b}\\xff\\\\C\xc3\xa9"));
}

TEST_F(AppTest, AMatchWithoutAReportLetsStartWorkAgain) {
  LaunchOptions options;
  options.start = true;
  start(options);
  const RoomState both =
      room(2, {member("me", Team::Red, true), member("rival", Team::Blue)}, true);
  enter(screen::Online{std::make_unique<online_match::OnlineMatch>(
      3, builtin::map("hangar").value(), app_->play.content.arsenal)});
  app_->launch.auto_started = true;
  app_->handle(message(sm::Room{both}), now_);  // the match ended with no snapshot: no report
  ASSERT_TRUE(on<screen::Lobby>());
  EXPECT_FALSE(app_->launch.auto_started);
  frame();
  EXPECT_TRUE(app_->launch.auto_started);  // StartMatch went out by itself again
}

TEST_F(AppTest, LostConnectionAndOtherEvents) {
  start();
  // Every screen that lives on the connection, the results included, gives way to the menu.
  for (int which = 0; which < 3; ++which) {
    if (which == 0) enter(screen::Opening{});
    if (which == 1) enter(screen::Lobby{room(2, {}, true), {}});
    if (which == 2) enter(screen::Results{"VICTORY", {}, room(2, {}, true)});
    app_->handle(online::net_event::Closed{"connection lost: reset"}, now_);
    ASSERT_TRUE(on<screen::Menu>());
    EXPECT_EQ(screen<screen::Menu>().error, "Lost the connection: connection lost: reset");
    EXPECT_EQ(app_->link.room_stay, RoomStay::Out);
  }
  app_->screen = screen::JoinCode{"AB", std::nullopt};
  app_->handle(online::net_event::Closed{"disconnected"}, now_);
  EXPECT_TRUE(on<screen::JoinCode>());

  enter(screen::Lobby{room(2, {}, true), std::nullopt});
  app_->handle(message(sm::MatchStarted{1, "arena"}), now_);  // not built in: ignored
  EXPECT_TRUE(on<screen::Lobby>());
  app_->handle(message(sm::Snapshot{}), now_);  // not on the match screen: dropped
  app_->handle(message(sm::LeftRoom{}), now_);
  EXPECT_TRUE(on<screen::Menu>());
}

TEST_F(AppTest, RoundTripSmoothing) {
  start();
  now_ = 10.0;
  app_->handle(message(sm::Pong{10.5}), now_);  // from the future: ignored
  EXPECT_EQ(app_->link.round_trip, std::nullopt);
  app_->handle(message(sm::Pong{9.9}), now_);
  EXPECT_NEAR(*app_->link.round_trip, 0.1, 1e-9);
  app_->handle(message(sm::Pong{9.8}), now_);
  EXPECT_NEAR(*app_->link.round_trip, 0.1 + (0.2 - 0.1) * 0.3, 1e-9);
}

TEST_F(AppTest, SignOutForgetsTheSession) {
  // A game server that never answers the goodbye: signing out must not wait for it.
  auto gate = channel<int>();
  testing::WsServer ws([&](testing::Peer& peer) {
    peer.read();
    static_cast<void>(gate.second.recv_for(std::chrono::seconds(20)));  // the test's end opens it
  });
  server_ = fmt::format("http://127.0.0.1:{}", ws.port());
  ASSERT_TRUE(store_.save(server_, "token").has_value());
  start();
  app_->session.player = Player{"id", "alice"};
  app_->screen = screen::Menu{};
  app_->send(client_message::LeaveRoom{});
  frame();
  EXPECT_TRUE(drew("Signed in as alice"));
  click_widget_at(0.22f * 800 + 350);
  frame();
  EXPECT_TRUE(on<screen::SignIn>());
  EXPECT_EQ(store_.load(server_), std::nullopt);
  EXPECT_EQ(app_->session.player, std::nullopt);
  // The connection says goodbye on its own thread, which the frames let go once it has ended.
  EXPECT_FALSE(app_->link.connection.has_value());
  EXPECT_TRUE(frames_until([&] { return app_->link.closing.size() == 0; }));
  gate.first.send(1);
}

TEST_F(AppTest, SignInOpensTheBrowserOrSaysWhatToDo) {
  browser_works_ = false;
  start();
  click_widget_at(0.35f * 800 + 130);
  frame();
  ASSERT_TRUE(on<screen::BrowserSignIn>());
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_THAT(opened_[0], ::testing::StartsWith("http://localhost:"));
  frame();
  EXPECT_TRUE(drew(opened_[0]));
  EXPECT_TRUE(drew("Could not open your browser; open the address below yourself."));
  // On a narrow window the address stays whole, running on to a second line.
  canvas_.set_screen_size({640, 480});
  frame();
  std::string address;
  for (const platform::DrawOp* op : canvas_.of_kind(platform::OpKind::Text)) {
    // The Settings button's label at the top right is grey too.
    if (op->color == look::kGrey && op->text != "SETTINGS") address += op->text;
  }
  EXPECT_EQ(address, opened_[0]);
  EXPECT_TRUE(testing::all_text_inside(canvas_));
  canvas_.set_screen_size({1280, 800});
  click_widget_at(0.35f * 800 + 180);  // Cancel
  frame();
  EXPECT_TRUE(on<screen::SignIn>());

  // An opener that starts but then fails is reported as soon as it exits.
  browser_works_ = true;
  click_widget_at(0.35f * 800 + 130);
  frame();
  ASSERT_TRUE(on<screen::BrowserSignIn>());
  frame();
  EXPECT_FALSE(screen<screen::BrowserSignIn>().error.has_value());
  browser_verdict_.send(false);
  frame();
  EXPECT_EQ(screen<screen::BrowserSignIn>().error,
            "Could not open your browser; open the address below yourself.");
  EXPECT_FALSE(screen<screen::BrowserSignIn>().opener.has_value());
}

// The real opener, found on a PATH that holds only a stand-in script with the given body.
TEST(Browser, OpenerVerdictComesFromItsExit) {
#if defined(__APPLE__)
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const auto verdict_of = [&](const char* script) -> std::optional<bool> {
    TempDir bin;
    if (script) {
      const auto file = bin.write(opener, script);
      std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    ::setenv("PATH", bin.path().c_str(), 1);
    auto receiver = open_in_browser("http://localhost:1/?state=x");
    ::setenv("PATH", saved_path.c_str(), 1);
    if (!receiver) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto verdict = receiver->try_recv()) return *verdict;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "no verdict from the opener";
    return std::nullopt;
  };
  EXPECT_EQ(verdict_of("#!/bin/sh\nexit 0\n"), true);
  EXPECT_EQ(verdict_of("#!/bin/sh\nexit 3\n"), false);  // as macOS open with no handler
  EXPECT_EQ(verdict_of(nullptr), std::nullopt);         // no opener at all
}

TEST_F(AppTest, LongErrorsWrapAtWordsInsideTheWindow) {
  std::string error = "could not reach the server";
  while (error.size() < 300) {
    error += " (Failed to connect to 127.0.0.1 port 46785 after 0 ms: Couldn't connect to server)";
  }
  error.resize(300);
  std::istringstream words_in(error);
  std::set<std::string> words{std::istream_iterator<std::string>(words_in), {}};
  start();
  for (const platform::Size size : {platform::Size{1280, 800}, platform::Size{800, 600}}) {
    canvas_.set_screen_size(size);
    app_->screen = screen::SignIn{error};
    frame();
    EXPECT_TRUE(testing::all_text_inside(canvas_)) << size.width;
    std::size_t lines = 0;
    for (const platform::DrawOp* op : canvas_.of_kind(platform::OpKind::Text)) {
      if (op->color != look::kError) continue;
      ++lines;
      std::istringstream line(op->text);
      for (std::string word; line >> word;) {
        if (word.ends_with(platform::kEllipsis)) continue;  // where the text was cut short
        EXPECT_TRUE(words.contains(word)) << "'" << word << "' is cut on " << size.width;
      }
    }
    EXPECT_GT(lines, 1u) << size.width;
  }
}

TEST_F(AppTest, HugeNamesFromTheServerStayInsideTheWindow) {
  const std::string huge(100000, 'W');
  start();
  canvas_.set_screen_size({800, 600});
  app_->session.player = Player{"id", huge};
  app_->screen = screen::Menu{huge};
  frame();
  EXPECT_TRUE(testing::all_text_inside(canvas_)) << "menu";
  enter(screen::Lobby{room(2, {member(huge, Team::Red, true), member(huge, Team::Blue)}, true),
                      std::nullopt});
  frame();
  EXPECT_TRUE(testing::all_text_inside(canvas_)) << "lobby";
  const std::string cut_host = std::string(platform::kEllipsis) + " (host)";
  EXPECT_TRUE(std::any_of(canvas_.ops().begin(), canvas_.ops().end(),
                          [&](const platform::DrawOp& op) { return op.text.ends_with(cut_host); }));
  StatRow me{huge, "1.00", true, 3, 1, 1, 0, Relation::Me};
  StatRow other{huge, "0.00", false, 0, 0, 1, 0, Relation::Enemy};
  enter(screen::Results{"VICTORY", {me, other}, room(2, {}, true)});
  frame();
  EXPECT_TRUE(testing::all_text_inside(canvas_)) << "results";
}

TEST_F(AppTest, JoinFormNeedsSixCharactersAndEscapeGoesBack) {
  start();
  app_->screen = screen::JoinCode{};
  input_.typed = {U'a', U'b', U'c', U'1', U'2'};
  input_.press(Key::Enter);
  frame();
  ASSERT_TRUE(on<screen::JoinCode>());
  EXPECT_EQ(screen<screen::JoinCode>().code, "ABC12");
  input_.press(Key::Escape);
  frame();
  EXPECT_TRUE(on<screen::Menu>());
}

TEST_F(AppTest, LobbyShowsTheTeamsAndLeavesAtOnce) {
  testing::WsServer game([](testing::Peer& peer) {
    while (peer.read()) {
    }
  });
  server_ = "http://127.0.0.1:" + std::to_string(game.port());
  start();
  app_->screen = screen::Lobby{
      room(2, {member("ann", Team::Red, true), member("bob", Team::Red), member("cy", Team::Red)},
           false),
      std::nullopt};
  frame();
  EXPECT_TRUE(drew("ann (host)"));
  EXPECT_TRUE(drew("bob"));
  EXPECT_FALSE(drew("cy"));
  EXPECT_EQ(std::count_if(canvas_.ops().begin(), canvas_.ops().end(),
                          [](const platform::DrawOp& op) { return op.text == "open"; }),
            2);
  EXPECT_TRUE(drew("Waiting for the host to start"));
  input_.press(Key::Escape);
  frame();
  EXPECT_TRUE(on<screen::Menu>());
  EXPECT_TRUE(app_->link.connection.has_value());  // LeaveRoom went out on a new connection
}

// What the room and the menus make heard, through a real mixer rendered offline: a button is
// heard once as the pointer moves onto it, and a player coming into the room is heard.
TEST_F(AppTest, TheRoomAndItsButtonsAreHeard) {
  start();
  hear_through_a_mixer();
  enter(screen::Lobby{room(2, {member("ann", Team::Red, true)}, false), std::nullopt});
  // Not the host: only "Leave the room", 90 below the teams' last row (two rows of 40).
  input_.mouse = {640.0f, 0.12f * 800.0f + 260.0f + 80.0f + 90.0f + 32.0f};
  frame();
  EXPECT_EQ(sounding(), 1u);
  until_quiet();
  frame();
  EXPECT_EQ(sounding(), 0u);  // still on the same button

  input_.mouse = {0.0f, 0.0f};
  app_->handle(message(sm::Room{
                   room(2, {member("ann", Team::Red, true), member("bob", Team::Blue)}, false)}),
               now_);
  frame();
  EXPECT_EQ(sounding(), 1u);
  until_quiet();
  app_->handle(message(sm::Room{room(2, {member("ann", Team::Red, true)}, false)}), now_);
  frame();
  EXPECT_EQ(sounding(), 0u);  // one leaving is not heard
}

// The HUD's pause button is heard as the menus' buttons are: once on reaching it, and its click.
TEST_F(AppTest, TheTopButtonsOfAMatchAreHeard) {
  LaunchOptions practice;
  practice.practice = true;
  start(practice);
  hear_through_a_mixer();
  frame();
  until_quiet();
  const platform::Rect pause = hud::pause_button(canvas_.screen_size());
  input_.mouse = {pause.x + pause.w * 0.5f, pause.y + pause.h * 0.5f};
  frame();
  EXPECT_EQ(sounding(), 1u);
  until_quiet();
  frame();
  EXPECT_EQ(sounding(), 0u);  // still on the same button
  input_.press(MouseButton::Left);
  frame();
  EXPECT_EQ(app_->play.menu, MenuState::Paused);
  EXPECT_EQ(sounding(), 1u);  // the click, and no shot under the button
}

TEST_F(AppTest, PracticeLeaveWithoutAccountShowsSignIn) {
  LaunchOptions practice;
  practice.practice = true;
  start(practice);
  frame();
  input_.press(Key::Escape);
  frame();
  EXPECT_EQ(app_->play.menu, MenuState::Paused);
  input_.press(Key::Escape);
  frame();
  EXPECT_EQ(app_->play.menu, MenuState::Closed);
  app_->play.menu = MenuState::ConfirmLeave;
  // The leave question's "Leave" button answers leave.
  const platform::Rect panel = hud::menu_panel(canvas_.screen_size(), MenuState::ConfirmLeave);
  frame();
  EXPECT_TRUE(drew("Leave"));
  click_widget_at(panel.y + 74.0f + 80.0f);
  frame();
  EXPECT_TRUE(on<screen::SignIn>());
  EXPECT_EQ(app_->play.menu, MenuState::Closed);
}

}  // namespace
}  // namespace tarvex
