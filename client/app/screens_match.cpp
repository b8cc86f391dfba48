// The room lobby, the two match screens around the renderer, and the results table.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "client/app/screens.hpp"
#include "client/match/practice_tick.hpp"
#include "client/match/scene.hpp"
#include "client/platform/text_fit.hpp"
#include "client/present/hud.hpp"
#include "client/present/renderer.hpp"
#include "client/ui/controls.hpp"
#include "client/ui/look.hpp"
#include "client/ui/widgets.hpp"

namespace tarvex::screens {

using look::kError;
using look::kGrey;
using look::kWhite;
using platform::Key;
using ui::ButtonStyle;

namespace {

constexpr platform::Color kRedTeam = platform::palette::enemy_pink;
constexpr platform::Color kBlueTeam{0.45f, 0.7f, 1.0f, 1.0f};
constexpr platform::Color kOpenSlot{0.4f, 0.42f, 0.46f, 1.0f};
// Rooms hold two to four a side; a server claiming more must not make a frame draw forever.
constexpr std::uint64_t kMostRowsShown = 16;

// An empty room has neither team, so the lobby then offers no start.
bool team_present(const RoomState& room, Team team) {
  return std::any_of(room.players.begin(), room.players.end(),
                     [team](const RoomPlayer& p) { return p.team == team; });
}

// Fills rows 40 units apart, first with the team's players in room order and then with "open".
// With three rows and two players the names sit at top and top + 40 and one open slot at top + 80.
// Players beyond the row limit are not drawn.
void draw_team(platform::Canvas& canvas, const RoomState& room, Team team, float centre_x,
               float top, std::uint64_t rows) {
  // Each column keeps clear of the other and of the window's edge.
  const float room_for_name = 0.34f * look::width(canvas);
  std::uint64_t row = 0;
  for (const RoomPlayer& p : room.players) {
    if (p.team != team) continue;
    if (row == rows) break;
    // A long name gives way, never the host mark.
    constexpr std::string_view kHostMark = " (host)";
    // The mark's width is taken off before the name is fitted, so name and mark together keep to
    // the column.
    const float mark = p.host ? canvas.measure_text(kHostMark, 28) : 0.0f;
    std::string label = platform::fit_line(canvas, p.name, 28, room_for_name - mark);
    if (p.host) label += kHostMark;
    look::centred_on(canvas, label, centre_x, top + 40 * static_cast<float>(row), 28, kWhite);
    ++row;
  }
  for (; row < rows; ++row) {
    look::centred_on(canvas, "open", centre_x, top + 40 * static_cast<float>(row), 28, kOpenSlot);
  }
}

// What the pause menu and the HUD's top buttons do this frame.
void pause_keys(App& app, const Frame& frame) {
  // The settings page over the panel answers its own keys and hides the top buttons. A match
  // that began while it was open (the host started) shows it over the paused panel.
  if (app.settings_page) {
    if (app.play.menu == MenuState::Closed) app.play.menu = MenuState::Paused;
    return;
  }
  // The HUD's top buttons are heard as the menus' buttons are.
  const platform::Size screen = frame.canvas.screen_size();
  for (const platform::Rect r : {hud::pause_button(screen), hud::leave_button(screen)}) {
    if (hud::inside(r, frame.input.mouse)) app.buttons.hovered = platform::Point{r.x, r.y};
  }
  const MenuState was = app.play.menu;
  if (pause_pressed(frame.input, app.chosen.settings.keys)) {
    app.play.menu = was == MenuState::Closed ? MenuState::Paused : MenuState::Closed;
    return;
  }
  const auto clicked = hud::top_button_clicked(screen, frame.input);
  if (!clicked) return;
  app.buttons.clicked = true;
  if (*clicked == hud::TopButton::Leave) {
    app.play.menu = MenuState::ConfirmLeave;
  } else {
    app.play.menu = was == MenuState::Paused ? MenuState::Closed : MenuState::Paused;
  }
}

// Pointing at a top button also blocks the controls, so a click meant for it is not taken as play.
bool input_suppressed(const App& app, const Frame& frame) {
  return app.play.menu != MenuState::Closed ||
         over_top_buttons(frame.canvas.screen_size(), frame.input.mouse);
}

// The follow camera with this frame's shake (two fresh draws) and kick.
platform::Camera2D follow_camera(App& app, const Frame& frame, Vec2 focus) {
  // Both draws are made on every call, even with no shake, from the generator practice::tick also
  // uses, so adding or dropping one changes the later pellet spread.
  const auto u1 = static_cast<float>(app.play.rng.signed_unit());
  const auto u2 = static_cast<float>(app.play.rng.signed_unit());
  const Vec2 shake = Vec2{u1, u2} * app.play.effects.shake;
  return match_camera(frame.canvas.screen_size(), focus + shake + app.play.effects.camera_kick);
}

// Draws the pause menu over the match while it is open; true when the player chose to leave.
bool pause_menu_says_leave(App& app, const Frame& frame, MatchKind kind) {
  if (app.play.menu == MenuState::Closed) return false;
  if (app.settings_page) {
    settings(app, frame);
    return false;
  }
  const MenuAnswer answer = hud::draw_menu(frame.canvas, frame.input, app.play.menu, kind,
                                           app.buttons, app.chosen.settings.keys);
  if (app.play.menu == MenuState::Paused) {
    settings_button(app, frame, hud::panel_settings_button(frame.canvas.screen_size()));
  }
  switch (answer) {
    case MenuAnswer::Leave:
      return true;
    case MenuAnswer::Close:
      app.play.menu = MenuState::Closed;
      break;
    case MenuAnswer::None:
      break;
  }
  return false;
}

DrawFrame draw_frame(const Frame& frame) {
  return {frame.now, frame.dt, frame.input.mouse};
}

// Where the player hears from: the eye, out to the side edge of the view.
heard::Listener listener(const Frame& frame, Vec2 eye, std::span<const Piece> pieces) {
  const platform::Size size = frame.canvas.screen_size();
  const float aspect = size.width > 0 && size.height > 0
                           ? static_cast<float>(size.width) / static_cast<float>(size.height)
                           : 1.0f;
  return heard::Listener{eye, 0.5f * kVisibleFloor * aspect, pieces};
}

// The floor point under the mouse pointer.
Vec2 pointer_on_floor(const Frame& frame, const platform::Camera2D& camera) {
  const platform::Point p = frame.canvas.screen_to_world(camera, frame.input.mouse);
  // The camera's y becomes the second floor coordinate, z.
  return {p.x, p.y};
}

// Version 4: one input a frame. Version 5: one numbered input per step of the connection's own
// clock, zero or more a frame, each predicted as it goes.
void send_controls(App& app, online_match::OnlineMatch& match, const InputState& controls,
                   double now) {
  if (!match.predicting()) {
    app.link.connection->send(client_message::Input{controls});
    return;
  }
  for (const prediction::StepInput& step : app.link.clock.frame(now, controls)) {
    app.link.connection->send(client_message::Input{step.input, step.seq});
    match.sent(step);
  }
}

}  // namespace

platform::Camera2D match_camera(platform::Size screen, Vec2 focus) {
  // A minimised window has no size; keep the view finite so the aim stays a number.
  const bool sized = screen.width > 0 && screen.height > 0;
  const float aspect =
      sized ? static_cast<float>(screen.width) / static_cast<float>(screen.height) : 1.0f;
  platform::Camera2D camera;
  camera.target = focus;
  // Zoom is 2 over the visible span on each axis. At 1920 x 1080 the aspect is 1.78, so 26 m down
  // gives about 46.2 m across, and both axes show about 41.5 pixels per metre, which keeps shapes
  // undistorted.
  camera.zoom = {2.0f / (aspect * kVisibleFloor), 2.0f / kVisibleFloor};
  return camera;
}

bool over_top_buttons(platform::Size screen, platform::Point mouse) {
  return hud::inside(hud::pause_button(screen), mouse) ||
         hud::inside(hud::leave_button(screen), mouse);
}

std::optional<Screen> lobby(App& app, screen::Lobby& s, const Frame& frame) {
  auto& canvas = frame.canvas;
  const auto& input = frame.input;
  const RoomState& room = s.room;
  look::begin_menu_screen(canvas);
  const float w = look::width(canvas);
  const float y = 0.12f * look::height(canvas);
  const std::uint64_t n = std::min(room.team_size, kMostRowsShown);
  look::centred(canvas, "ROOM CODE", y, 26, kGrey);
  look::centred(canvas, room.code, y + 80, 96, look::kOrange);
  look::centred(canvas,
                fmt::format("{0} v {0}   Share the code so friends can join", room.team_size),
                y + 125, 24, kGrey);
  look::centred_on(canvas, "RED", 0.32f * w, y + 200, 32, kRedTeam);
  look::centred_on(canvas, "BLUE", 0.68f * w, y + 200, 32, kBlueTeam);
  draw_team(canvas, room, Team::Red, 0.32f * w, y + 250, n);
  draw_team(canvas, room, Team::Blue, 0.68f * w, y + 250, n);

  const float b = y + 200 + 60 + 40 * static_cast<float>(n);
  const bool both_teams = team_present(room, Team::Red) && team_present(room, Team::Blue);
  bool start = false;
  if (both_teams && room.you_are_host) {
    start = ui::button(canvas, input, app.buttons, "Start the match", ButtonStyle::Primary, b);
  } else {
    const char* waiting =
        room.you_are_host ? "Waiting for players on both teams" : "Waiting for the host to start";
    look::centred(canvas, waiting, b + 40, 26, kGrey);
  }
  const bool leave =
      ui::button(canvas, input, app.buttons, "Leave the room", ButtonStyle::Plain, b + 90);
  if (s.error) look::wrapped(canvas, *s.error, b + 200, 26, kError);

  if (leave || input.pressed(Key::Escape)) {
    app.send(client_message::LeaveRoom{});
    return screen::Menu{};
  }
  if (start) {
    app.send(client_message::StartMatch{});
  } else if (app.launch.auto_start && !app.launch.auto_started && room.you_are_host && both_teams) {
    app.launch.auto_started = true;
    app.send(client_message::StartMatch{});
  }
  return std::nullopt;
}

std::optional<Screen> online(App& app, screen::Online& s, Renderer& renderer, const Frame& frame) {
  pause_keys(app, frame);
  std::optional<std::uint32_t> ping_ms;
  if (app.link.round_trip) {
    const double ms = std::round(*app.link.round_trip * 1000.0);
    ping_ms = static_cast<std::uint32_t>(
        std::clamp(ms, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
  }

  if (auto scene = s.match->scene(frame.now)) {
    scene->ping_ms = ping_ms;
    platform::Camera2D camera = follow_camera(app, frame, scene->eye);
    const Vec2 aim = pointer_on_floor(frame, camera);
    InputState controls = read_controls(frame.input, aim, app.chosen.settings.keys);
    if (input_suppressed(app, frame)) controls = suppressed(controls);
    if (app.link.connection && !s.match->decided()) {
      if (const PlayerState* me = s.match->me()) {
        heard::trigger(online_match::gun_of(*me), controls, app.ears.pending);
      }
      send_controls(app, *s.match, controls, frame.now);
    }
    if (s.match->predicting()) {
      // The own body goes where this frame's inputs take it, so it moves in this very frame.
      const auto cues =
          s.match->predict(frame.now, controls, app.link.clock.fraction(), app.ears.pending);
      app.play.effects.react(cues, app.play.rng);
      const Vec2 before = scene->eye;
      s.match->place_me(*scene);
      camera.target = camera.target + (scene->eye - before);
    }
    app.play.effects.update(frame.dt);
    app.ears.hear(listener(frame, scene->eye, s.match->pieces()));
    renderer.draw(*scene, app.play.effects, camera, aim, draw_frame(frame));
  } else {
    draw_message(frame.canvas, "Starting the match...");
  }

  if (pause_menu_says_leave(app, frame, MatchKind::Online)) {
    app.send(client_message::LeaveRoom{});
    return screen::Menu{};
  }
  return std::nullopt;
}

std::optional<Screen> results(App& app, screen::Results& s, const Frame& frame) {
  if (!hud::results_screen(frame.canvas, frame.input, s.title, s.rows, app.buttons))
    return std::nullopt;
  app.launch.auto_started = false;
  return screen::Lobby{s.room, std::nullopt};
}

std::optional<Screen> practice(App& app, screen::Practice& s, Renderer& renderer,
                               const Frame& frame) {
  world::World& world = *s.world;
  pause_keys(app, frame);
  const platform::Camera2D camera = follow_camera(app, frame, world.position);
  const Vec2 aim = pointer_on_floor(frame, camera);
  if (app.play.menu == MenuState::Closed) {
    InputState controls = read_controls(frame.input, aim, app.chosen.settings.keys);
    if (input_suppressed(app, frame)) controls = suppressed(controls);
    const auto enter =
        frame.input.pressed(Key::Enter) ? practice::Enter::Pressed : practice::Enter::NotPressed;
    practice::tick(world, app.play.effects, controls, frame.dt, enter, app.play.rng,
                   app.play.stride, app.ears.pending);
  }
  app.ears.hear(listener(frame, world.position, world.pieces));
  renderer.draw(scene::practice(world), app.play.effects, camera, aim, draw_frame(frame));

  if (pause_menu_says_leave(app, frame, MatchKind::Practice)) {
    if (app.session.player) return screen::Menu{};
    return screen::SignIn{};
  }
  return std::nullopt;
}

// Sends the current screen to its own function. s refers into app.screen, so those functions hand
// back the next screen; assigning app.screen inside one could destroy the object it is working on.
std::optional<Screen> step(App& app, Renderer& renderer, const Frame& frame) {
  return std::visit(
      [&](auto& s) -> std::optional<Screen> {
        using S = std::decay_t<decltype(s)>;
        // if constexpr keeps only the matching call for each screen type, since the others would
        // not compile. A new screen type needs its own branch, or the lambda would end without
        // returning a value.
        if constexpr (std::is_same_v<S, screen::SigningIn>) return signing_in(app, s, frame);
        if constexpr (std::is_same_v<S, screen::SignIn>) return sign_in(app, s, frame);
        if constexpr (std::is_same_v<S, screen::BrowserSignIn>)
          return browser_sign_in(app, s, frame);
        if constexpr (std::is_same_v<S, screen::PickUsername>) return pick_username(app, s, frame);
        if constexpr (std::is_same_v<S, screen::Menu>) return menu(app, s, frame);
        if constexpr (std::is_same_v<S, screen::RoomSize>) return room_size(app, s, frame);
        if constexpr (std::is_same_v<S, screen::JoinCode>) return join_code(app, s, frame);
        if constexpr (std::is_same_v<S, screen::Opening>) return opening(app, s, frame);
        if constexpr (std::is_same_v<S, screen::Lobby>) return lobby(app, s, frame);
        if constexpr (std::is_same_v<S, screen::Online>) return online(app, s, renderer, frame);
        if constexpr (std::is_same_v<S, screen::Results>) return results(app, s, frame);
        if constexpr (std::is_same_v<S, screen::Practice>) return practice(app, s, renderer, frame);
      },
      app.screen);
}

}  // namespace tarvex::screens
