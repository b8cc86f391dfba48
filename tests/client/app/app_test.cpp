// The screen machine through App::frame: a recording canvas stands in for the window, input is
// made up per frame, and server events are handed in as the connection would deliver them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "client/app/app.hpp"
#include "client/app/screens.hpp"
#include "client/platform/recording_canvas.hpp"
#include "client/present/renderer.hpp"
#include "core/builtin.hpp"
#include "tests/client/online/connection_server.hpp"
#include "tests/client/online/loopback.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex {
namespace {

namespace sm = server_message;
using net::NetEvent;
using platform::Key;
using platform::MouseButton;

Content builtin_content() {
  return {builtin::map("hangar").value(), builtin::weapons().value(), builtin::movement().value()};
}

RoomPlayer member(std::string name, Team team, bool host = false) {
  return {std::move(name), team, host};
}

RoomState room(std::uint64_t team_size, std::vector<RoomPlayer> players, bool host,
               bool playing = false) {
  return {"ABC123", team_size, std::move(players), host, playing};
}

NetEvent message(ServerMessage m) { return net::net_event::Message{std::move(m)}; }

class AppTest : public ::testing::Test {
 protected:
  // Starts the application against `server` with the given options (server filled in).
  void start(LaunchOptions options = {}) {
    options.server = server_;
    Services services;
    services.open_browser = [this](const std::string& address) {
      opened_.push_back(address);
      return browser_works_;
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

  TempDir dir_;
  SessionStore store_{dir_.path() / "tarvex" / "session.json"};
  std::string server_ = "http://127.0.0.1:9";
  platform::RecordingCanvas canvas_{{1280, 800}};
  Renderer renderer_ = Renderer::create(canvas_).value();
  platform::Input input_;
  double now_ = 0.0;
  bool browser_works_ = true;
  std::vector<std::string> opened_, out_, err_;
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
  EXPECT_EQ(app_->token, "token");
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
  EXPECT_EQ(app_->token, std::nullopt);
  const auto requests = account.requests();
  ASSERT_EQ(requests.size(), 1u);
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
  app_->screen = screen::Menu{};
  app_->handle(message(sm::Room{room(2, {member("me", Team::Red, true)}, true)}), now_);
  app_->handle(message(sm::MatchStarted{3, "hangar"}), now_);
  EXPECT_TRUE(on<screen::Online>());

  app_->screen = screen::Opening{};
  app_->handle(message(sm::Error{"full"}), now_);
  app_->handle(message(sm::Room{room(2, {}, false)}), now_);
  ASSERT_TRUE(on<screen::Lobby>());
  EXPECT_FALSE(screen<screen::Lobby>().error.has_value());
}

TEST_F(AppTest, ANewMatchNeverOpensBehindAnOldPausePanel) {
  start();
  app_->screen = screen::Lobby{room(2, {member("me", Team::Red, true)}, true), std::nullopt};
  app_->menu = MenuState::Paused;  // left open when the last match ended without a report
  app_->handle(message(sm::MatchStarted{3, "hangar"}), now_);
  EXPECT_TRUE(on<screen::Online>());
  EXPECT_EQ(app_->menu, MenuState::Closed);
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
  app_->screen = screen::Opening{};
  const RoomState mine = room(2, {member("me", Team::Red, true)}, true);
  app_->handle(message(sm::Room{mine}), now_);
  app_->handle(message(sm::Room{mine}), now_);  // an update of the lobby
  app_->screen = screen::Menu{};
  app_->handle(message(sm::Room{room(2, {}, false)}), now_);  // not the host
  EXPECT_THAT(out_, ::testing::ElementsAre("room code: ABC123"));
}

TEST_F(AppTest, LostConnectionAndOtherEvents) {
  start();
  for (const bool in_lobby : {false, true}) {
    if (in_lobby) {
      app_->screen = screen::Lobby{room(2, {}, true), {}};
    } else {
      app_->screen = screen::Opening{};
    }
    app_->handle(net::net_event::Closed{"connection lost: reset"}, now_);
    ASSERT_TRUE(on<screen::Menu>());
    EXPECT_EQ(screen<screen::Menu>().error, "Lost the connection: connection lost: reset");
  }
  app_->screen = screen::JoinCode{"AB", std::nullopt};
  app_->handle(net::net_event::Closed{"disconnected"}, now_);
  EXPECT_TRUE(on<screen::JoinCode>());

  app_->screen = screen::Lobby{room(2, {}, true), std::nullopt};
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
  EXPECT_EQ(app_->round_trip, std::nullopt);
  app_->handle(message(sm::Pong{9.9}), now_);
  EXPECT_NEAR(*app_->round_trip, 0.1, 1e-9);
  app_->handle(message(sm::Pong{9.8}), now_);
  EXPECT_NEAR(*app_->round_trip, 0.1 + (0.2 - 0.1) * 0.3, 1e-9);
}

TEST_F(AppTest, SignOutForgetsTheSession) {
  // A game server that never answers the goodbye: signing out must not wait for it.
  auto gate = channel<int>();
  testing::WsServer ws([&](testing::Peer& peer) {
    peer.read();
    gate.second.recv_for(std::chrono::seconds(20));
  });
  server_ = fmt::format("http://127.0.0.1:{}", ws.port());
  ASSERT_TRUE(store_.save(server_, "token").has_value());
  start();
  app_->player = Player{"id", "alice"};
  app_->screen = screen::Menu{};
  app_->send(client_message::LeaveRoom{});
  frame();
  EXPECT_TRUE(drew("Signed in as alice"));
  click_widget_at(0.22f * 800 + 350);
  frame();
  EXPECT_TRUE(on<screen::SignIn>());
  EXPECT_EQ(store_.load(server_), std::nullopt);
  EXPECT_EQ(app_->player, std::nullopt);
  // The connection says goodbye on its own thread, which the frames let go once it has ended.
  EXPECT_FALSE(app_->connection.has_value());
  EXPECT_TRUE(frames_until([&] { return app_->closing.size() == 0; }));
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
  click_widget_at(0.35f * 800 + 180);  // Cancel
  frame();
  EXPECT_TRUE(on<screen::SignIn>());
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
  app_->screen = screen::Lobby{room(2, {member("ann", Team::Red, true), member("bob", Team::Red),
                                        member("cy", Team::Red)},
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
  EXPECT_TRUE(app_->connection.has_value());  // LeaveRoom went out on a new connection
}

TEST_F(AppTest, PracticeLeaveWithoutAccountShowsSignIn) {
  LaunchOptions practice;
  practice.practice = true;
  start(practice);
  frame();
  input_.press(Key::Escape);
  frame();
  EXPECT_EQ(app_->menu, MenuState::Paused);
  input_.press(Key::Escape);
  frame();
  EXPECT_EQ(app_->menu, MenuState::Closed);
  app_->menu = MenuState::ConfirmLeave;
  // The leave question's "Leave" button answers leave.
  const platform::Rect panel = hud::menu_panel(canvas_.screen_size(), MenuState::ConfirmLeave);
  frame();
  EXPECT_TRUE(drew("Leave"));
  click_widget_at(panel.y + 74.0f + 80.0f);
  frame();
  EXPECT_TRUE(on<screen::SignIn>());
  EXPECT_EQ(app_->menu, MenuState::Closed);
}

}  // namespace
}  // namespace tarvex
