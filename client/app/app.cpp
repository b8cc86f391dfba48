#include "client/app/app.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "client/app/browser.hpp"
#include "client/app/content_find.hpp"
#include "client/app/screens.hpp"
#include "client/present/hud.hpp"
#include "client/ui/look.hpp"
#include "client/ui/widgets.hpp"
#include "core/content/builtin.hpp"
#include "core/notation/utf8.hpp"

namespace tarvex {

namespace cm = client_message;
namespace sm = server_message;

Services Services::system() {
  Services services;
  services.start_local_server = []() -> std::optional<online::LocalServer> {
    const auto program = content_find::executable_path();
    const auto data = user_data_folder();
    if (!program || !data) return std::nullopt;
    return online::LocalServer::start(
        online::LocalServerPlan::standard(program->parent_path(), *data / "tarvex-server"));
  };
  services.open_browser = [](const std::string& address) { return open_in_browser(address); };
  services.locate_settings = &settings_location;
  services.print_line = [](std::string_view line) {
    fmt::print(stdout, "{}\n", line);
    std::fflush(stdout);
  };
  services.print_error_line = [](std::string_view line) {
    fmt::print(stderr, "{}\n", line);
    std::fflush(stderr);
  };
  return services;
}

App::App(AccountClient accounts, std::string server, Content content, Rng rng, Services services_in)
    : session{std::move(accounts), std::move(server), {}, {}, {}, {}},
      play{std::move(content), {}, MenuState::Closed, std::move(rng), {}},
      screen(screen::SignIn{}),
      services(std::move(services_in)) {}

App App::create(LaunchOptions options, Content content, Rng rng, Services services) {
  App app(AccountClient(options.server), options.server, std::move(content), std::move(rng),
          std::move(services));
  app.session.store = app.services.locate_store ? app.services.locate_store() : std::nullopt;
  if (app.session.store) app.session.token = app.session.store->load(app.session.server);
  if (const auto path =
          app.services.locate_settings ? app.services.locate_settings() : std::nullopt) {
    LoadedSettings loaded = load_settings(*path);
    if (loaded.problem) app.services.print_error_line(*loaded.problem);
    app.chosen.settings = loaded.settings;
    // Nothing is written back until the player changes something, so a file with a mistake
    // stays as it was for the player to mend.
    app.chosen.writer.emplace(*path);
  }
  app.chosen.window_for_this_run = options.window;
  app.chosen.mute_for_this_run = options.mute;
  app.launch.pending = std::move(options.room);
  app.launch.auto_start = options.start;
  app.ears.ids = audio::ids_of(app.play.content.sounds);
  app.link.wants_local_server =
      !options.server_given && options.server == online::local_server_url();
  if (options.practice) {
    app.screen = app.practice();
  } else if (app.session.token) {
    app.screen = screen::SigningIn{};
  }
  return app;
}

void App::change_settings(const Settings& settings) {
  if (settings == chosen.settings) return;
  if (settings.window != chosen.settings.window) chosen.window_for_this_run.reset();
  chosen.settings = settings;
  if (chosen.writer) chosen.writer->save(settings);
}

platform::WindowMode App::window_mode() const {
  return chosen.window_for_this_run.value_or(chosen.settings.window);
}

online::LocalServerState App::server_state() {
  if (!link.wants_local_server) return online::LocalServerState::Ready;
  if (!link.local_server) {
    // Started only when a screen needs the server, so practice alone starts nothing.
    if (services.start_local_server) link.local_server = services.start_local_server();
    if (!link.local_server) {
      // Clearing the flag stops further attempts: later calls return at the first check. Ready
      // lets the caller go on and try the address as it would for a remote server.
      link.wants_local_server = false;
      return online::LocalServerState::Ready;
    }
  }
  return link.local_server->poll();
}

std::optional<Screen> App::signed_in(SignedIn new_session) {
  if (session.store) {
    // Saving comes before the token is moved out below. A failed save costs only the stored copy;
    // the player is still signed in for this run.
    if (auto saved = session.store->save(session.server, new_session.session_token); !saved) {
      services.print_error_line(fmt::format("could not save the session: {}", saved.error()));
    }
  }
  session.token = std::move(new_session.session_token);
  return after_sign_in(std::move(new_session.player));
}

void App::send(ClientMessage message) {
  if (std::holds_alternative<cm::CreateRoom>(message) ||
      std::holds_alternative<cm::JoinRoom>(message)) {
    link.room_stay = RoomStay::Waiting;
  } else if (std::holds_alternative<cm::LeaveRoom>(message)) {
    link.room_stay = RoomStay::Out;
    ++link.leaves_unanswered;
  }
  if (!link.connection) {
    link.connection = online::GameConnection::open(session.server, session.token.value_or(""));
    link.version.reset();
    link.clock.restart();
  }
  link.connection->send(std::move(message));
}

void App::drop_connection() {
  link.connection.reset();
  link.version.reset();
  link.clock.restart();
  // A new connection starts outside any room, with nothing left to answer.
  link.room_stay = RoomStay::Out;
  link.leaves_unanswered = 0;
}

void App::forget_session() {
  if (session.store) session.store->clear();
  session.token.reset();
  session.player.reset();
  if (link.connection) {
    // Closing says goodbye to the server, which may take a moment; the frame must not wait.
    link.closing.add(std::move(*link.connection));
    // Moving out of the optional leaves it engaged, so it still has to be reset, or send would use
    // the moved-from connection.
    drop_connection();
  }
}

Screen App::practice() {
  auto world = std::make_unique<world::World>(world::World::create(
      play.content.map, play.content.arsenal, play.content.movement, play.rng));
  play.effects.reset();
  return screen::Practice{std::move(world)};
}

std::optional<Screen> App::after_sign_in(Player signed_in) {
  const bool named = signed_in.username.has_value();
  session.player = std::move(signed_in);
  // Returning before the exchange keeps launch.pending for a later call, once the player has a
  // name. The exchange then empties it, so signing in again does not repeat the room request.
  if (!named) return screen::PickUsername{};
  std::optional<RoomAction> action = std::exchange(launch.pending, std::nullopt);
  if (!action) return screen::Menu{};
  if (const auto* create = std::get_if<RoomAction::Create>(&action->action)) {
    send(cm::CreateRoom{create->team_size});
  } else {
    send(cm::JoinRoom{std::get<RoomAction::Join>(action->action).code});
  }
  return screen::Opening{};
}

namespace {

// The screens that need the connection: losing it leaves the player nothing to do there.
bool in_a_room_or_match(const Screen& s) {
  return std::holds_alternative<screen::Opening>(s) || std::holds_alternative<screen::Lobby>(s) ||
         std::holds_alternative<screen::Online>(s) || std::holds_alternative<screen::Results>(s);
}

// A server text made safe for a terminal: control characters, bytes that are not UTF-8 and the
// backslash come out as escapes, so a hostile server cannot drive the player's terminal.
std::string terminal_safe(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = utf8::next(text, i, utf8::Malformed::WholeSequence);
    // A genuine U+FFFD decodes to the same character as a malformed sequence, so the source bytes
    // tell them apart: EF BF BD is real text and is kept.
    const bool undecodable =
        c == utf8::kReplacementCharacter && text.substr(start, i - start) != "\xEF\xBF\xBD";
    if (undecodable) {
      for (std::size_t k = start; k < i; ++k) {
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[k]));
      }
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else if (c == U'\\') {
      // Doubling the backslash keeps text that merely spells out an escape distinct from one
      // produced here.
      out += "\\\\";
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

bool in_match(const Screen& screen) {
  return std::holds_alternative<screen::Online>(screen) ||
         std::holds_alternative<screen::Practice>(screen);
}

}  // namespace

void App::handle(online::NetEvent event, double now) {
  if (const auto* closed = std::get_if<online::net_event::Closed>(&event)) {
    drop_connection();
    if (in_a_room_or_match(screen)) {
      screen = screen::Menu{fmt::format("Lost the connection: {}", closed->reason)};
    }
    return;
  }
  ServerMessage& message = std::get<online::net_event::Message>(event).message;
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, sm::Error>) {
          if (auto* menu_screen = std::get_if<screen::Menu>(&screen)) {
            menu_screen->error = m.message;
          } else if (auto* form = std::get_if<screen::JoinCode>(&screen)) {
            form->error = m.message;
          } else if (std::holds_alternative<screen::Opening>(screen)) {
            screen = screen::JoinCode{{}, m.message};
          } else if (auto* lobby = std::get_if<screen::Lobby>(&screen)) {
            lobby->error = m.message;
          } else {
            screen = screen::Menu{m.message};
          }
        } else if constexpr (std::is_same_v<M, sm::Room>) {
          // Before the answer to a leave_room, or with no room wanted, it is a room already left.
          if (link.leaves_unanswered > 0 || link.room_stay == RoomStay::Out) return;
          link.room_stay = RoomStay::In;
          if (auto* lobby = std::get_if<screen::Lobby>(&screen)) {
            if (m.room.players.size() > lobby->room.players.size()) {
              ears.pending.push_back({GameSound::PlayerJoined, std::nullopt});
            }
            lobby->room = m.room;
          } else if (auto* online = std::get_if<screen::Online>(&screen)) {
            if (m.room.playing) return;
            if (auto report = online->match->report()) {
              screen = screen::Results{std::move(report->title), std::move(report->rows), m.room};
            } else {
              launch.auto_started = false;  // a new stay in the room: --start may start again
              screen = screen::Lobby{m.room, std::nullopt};
            }
          } else if (auto* results = std::get_if<screen::Results>(&screen)) {
            results->room = m.room;
          } else {
            if (m.room.you_are_host) {
              services.print_line(fmt::format("room code: {}", terminal_safe(m.room.code)));
            }
            launch.auto_started = false;
            screen = screen::Lobby{m.room, std::nullopt};
          }
        } else if constexpr (std::is_same_v<M, sm::LeftRoom>) {
          if (link.leaves_unanswered > 0) {
            --link.leaves_unanswered;  // the answer to our own leave: the player is elsewhere by
                                       // now
            return;
          }
          if (link.room_stay == RoomStay::Out) return;
          link.room_stay = RoomStay::Out;
          screen = screen::Menu{};
        } else if constexpr (std::is_same_v<M, sm::MatchStarted>) {
          if (link.leaves_unanswered > 0 || link.room_stay == RoomStay::Out) return;
          auto map = builtin::map(m.map);
          if (!map) return;
          play.effects.reset();
          ears.pending.push_back({GameSound::MatchStart, std::nullopt});
          // A pause panel left open on the previous match must not greet the new one.
          play.menu = MenuState::Closed;
          // Version 5 names the tuning the server plays with, so the own player can be
          // predicted with exactly that.
          screen =
              screen::Online{link.version == net::Version::V5
                                 ? std::make_unique<online_match::OnlineMatch>(
                                       m.you, std::move(*map), play.content.arsenal, m.movement)
                                 : std::make_unique<online_match::OnlineMatch>(
                                       m.you, std::move(*map), play.content.arsenal)};
        } else if constexpr (std::is_same_v<M, sm::Snapshot>) {
          if (auto* online = std::get_if<screen::Online>(&screen)) {
            const auto cues = online->match->receive(std::move(m.snapshot), now, ears.pending);
            play.effects.react(cues, play.rng);
          }
        } else if constexpr (std::is_same_v<M, sm::Welcome>) {
          // A server that speaks only version 4 names no version.
          link.version = net::known_version(m.version).value_or(net::Version::V4);
        } else if constexpr (std::is_same_v<M, sm::Pong>) {
          const double rtt = now - m.sent;
          if (std::isfinite(rtt) && rtt >= 0.0) {
            link.round_trip =
                link.round_trip ? *link.round_trip + (rtt - *link.round_trip) * 0.3 : rtt;
          }
        }
      },
      message);
}

void App::frame(Renderer& renderer, const Frame& f) {
  const bool was_in_match = in_match(screen);
  link.closing.drop_ended();
  while (link.connection) {
    auto event = link.connection->try_recv();
    if (!event) break;
    handle(std::move(*event), f.now);
  }

  if (std::holds_alternative<screen::Online>(screen) &&
      (!link.last_ping || f.now - *link.last_ping >= 1.0)) {
    link.last_ping = f.now;
    send(cm::Ping{f.now});
  }

  std::optional<Screen> next;
  if (settings_page && !in_match(screen)) {
    // Over a menu screen the page is the whole screen; a match draws it over itself.
    screens::settings(*this, f);
  } else {
    next = screens::step(*this, renderer, f);
    if (!next && !in_match(screen)) {
      screens::settings_button(*this, f, hud::settings_button(f.canvas.screen_size()));
    }
  }
  if (next) {
    play.menu = MenuState::Closed;
    screen = std::move(*next);
  }
  if (buttons.hovered && buttons.hovered != hovered_button) {
    ears.pending.push_back({GameSound::MenuHover, std::nullopt});
  }
  if (buttons.clicked) ears.pending.push_back({GameSound::MenuClick, std::nullopt});
  hovered_button = std::exchange(buttons, ui::Signals{}).hovered;
  // A match left midway takes its shots and steps along; the results keep the end's tune.
  if (was_in_match && !in_match(screen) && !std::holds_alternative<screen::Results>(screen)) {
    ears.hush();
  }
  if (chosen.writer) {
    if (auto failure = chosen.writer->failure()) services.print_error_line(*failure);
  }
  const Settings& chose = chosen.settings;
  ears.volume = {static_cast<float>(chose.master_volume) / static_cast<float>(kMostVolume),
                 static_cast<float>(chose.effects_volume) / static_cast<float>(kMostVolume),
                 chose.mute};
  // What the match screens left has no place to be heard from (menus, the room, a match not
  // yet drawn): only what has no place in the world is heard.
  ears.hear(heard::Listener{{}, 0.0f, {}});
}

// Positions scale with the canvas: at a height of 800 the title is placed at 280 and the text at
// 400.
void draw_message(platform::Canvas& canvas, std::string_view text) {
  look::begin_menu_screen(canvas);
  const float h = look::height(canvas);
  look::title(canvas, 0.35f * h);
  look::centred(canvas, text, 0.5f * h, 30, look::kGrey);
}

}  // namespace tarvex
