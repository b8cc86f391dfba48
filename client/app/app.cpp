#include "client/app/app.hpp"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "client/app/browser.hpp"
#include "client/app/content_find.hpp"
#include "client/app/screens.hpp"
#include "client/ui/look.hpp"
#include "core/builtin.hpp"
#include "core/utf8.hpp"

namespace tarvex {

namespace cm = client_message;
namespace sm = server_message;

Services Services::system() {
  Services services;
  services.start_local_server = []() -> std::optional<online::LocalServer> {
    const auto program = content::executable_path();
    const auto data = user_data_folder();
    if (!program || !data) return std::nullopt;
    return online::LocalServer::start(
        online::LocalServerPlan::standard(program->parent_path(), *data / "tarvex-server"));
  };
  services.open_browser = [](const std::string& address) { return open_in_browser(address); };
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

App::App(AccountClient accounts_in, std::string server_in, Content content_in, Rng rng_in,
         Services services_in)
    : accounts(std::move(accounts_in)),
      server(std::move(server_in)),
      content(std::move(content_in)),
      screen(screen::SignIn{}),
      rng(std::move(rng_in)),
      services(std::move(services_in)) {}

App App::create(LaunchOptions options, Content content, Rng rng, Services services) {
  App app(AccountClient(options.server), options.server, std::move(content), std::move(rng),
          std::move(services));
  app.store = app.services.locate_store ? app.services.locate_store() : std::nullopt;
  if (app.store) app.token = app.store->load(app.server);
  app.pending = std::move(options.room);
  app.auto_start = options.start;
  app.wants_local_server = !options.server_given && options.server == online::kLocalServerUrl;
  if (options.practice) {
    app.screen = app.practice();
  } else if (app.token) {
    app.screen = screen::SigningIn{};
  }
  return app;
}

online::LocalServerState App::server_state() {
  if (!wants_local_server) return online::LocalServerState::Ready;
  if (!local_server) {
    // Started only when a screen needs the server, so practice alone starts nothing.
    if (services.start_local_server) local_server = services.start_local_server();
    if (!local_server) {
      wants_local_server = false;
      return online::LocalServerState::Ready;
    }
  }
  return local_server->poll();
}

std::optional<Screen> App::signed_in(SignedIn session) {
  if (store) {
    if (auto saved = store->save(server, session.session_token); !saved) {
      services.print_error_line(fmt::format("could not save the session: {}", saved.error()));
    }
  }
  token = std::move(session.session_token);
  return after_sign_in(std::move(session.player));
}

void App::send(ClientMessage message) {
  if (std::holds_alternative<cm::CreateRoom>(message) ||
      std::holds_alternative<cm::JoinRoom>(message)) {
    room_stay = RoomStay::Waiting;
  } else if (std::holds_alternative<cm::LeaveRoom>(message)) {
    room_stay = RoomStay::Out;
    ++leaves_unanswered;
  }
  if (!connection) connection = online::GameConnection::open(server, token.value_or(""));
  connection->send(std::move(message));
}

void App::drop_connection() {
  connection.reset();
  // A new connection starts outside any room, with nothing left to answer.
  room_stay = RoomStay::Out;
  leaves_unanswered = 0;
}

void App::forget_session() {
  if (store) store->clear();
  token.reset();
  player.reset();
  if (connection) {
    // Closing says goodbye to the server, which may take a moment; the frame must not wait.
    closing.add(std::move(*connection));
    drop_connection();
  }
}

Screen App::practice() {
  auto world = std::make_unique<world::World>(
      world::World::create(content.map, content.arsenal, content.movement, rng));
  effects.reset();
  return screen::Practice{std::move(world)};
}

std::optional<Screen> App::after_sign_in(Player signed_in) {
  const bool named = signed_in.username.has_value();
  player = std::move(signed_in);
  if (!named) return screen::PickUsername{};
  std::optional<RoomAction> action = std::exchange(pending, std::nullopt);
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
    const bool undecodable =
        c == utf8::kReplacementCharacter && text.substr(start, i - start) != "\xEF\xBF\xBD";
    if (undecodable) {
      for (std::size_t k = start; k < i; ++k) {
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[k]));
      }
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else if (c == U'\\') {
      out += "\\\\";
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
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
          if (leaves_unanswered > 0 || room_stay == RoomStay::Out) return;
          room_stay = RoomStay::In;
          if (auto* lobby = std::get_if<screen::Lobby>(&screen)) {
            lobby->room = m.room;
          } else if (auto* online = std::get_if<screen::Online>(&screen)) {
            if (m.room.playing) return;
            if (auto report = online->match->report()) {
              screen = screen::Results{std::move(report->title), std::move(report->rows), m.room};
            } else {
              auto_started = false;  // a new stay in the room: --start may start again
              screen = screen::Lobby{m.room, std::nullopt};
            }
          } else if (auto* results = std::get_if<screen::Results>(&screen)) {
            results->room = m.room;
          } else {
            if (m.room.you_are_host) {
              services.print_line(fmt::format("room code: {}", terminal_safe(m.room.code)));
            }
            auto_started = false;
            screen = screen::Lobby{m.room, std::nullopt};
          }
        } else if constexpr (std::is_same_v<M, sm::LeftRoom>) {
          if (leaves_unanswered > 0) {
            --leaves_unanswered;  // the answer to our own leave: the player is elsewhere by now
            return;
          }
          if (room_stay == RoomStay::Out) return;
          room_stay = RoomStay::Out;
          screen = screen::Menu{};
        } else if constexpr (std::is_same_v<M, sm::MatchStarted>) {
          if (leaves_unanswered > 0 || room_stay == RoomStay::Out) return;
          auto map = builtin::map(m.map);
          if (!map) return;
          effects.reset();
          // A pause panel left open on the previous match must not greet the new one.
          menu = MenuState::Closed;
          screen = screen::Online{
              std::make_unique<online::OnlineMatch>(m.you, std::move(*map), content.arsenal)};
        } else if constexpr (std::is_same_v<M, sm::Snapshot>) {
          if (auto* online = std::get_if<screen::Online>(&screen)) {
            const auto cues = online->match->receive(std::move(m.snapshot), now);
            effects.react(cues, rng);
          }
        } else if constexpr (std::is_same_v<M, sm::Pong>) {
          const double rtt = now - m.sent;
          if (std::isfinite(rtt) && rtt >= 0.0) {
            round_trip = round_trip ? *round_trip + (rtt - *round_trip) * 0.3 : rtt;
          }
        }
        // Welcome carries nothing the client uses.
      },
      message);
}

void App::frame(Renderer& renderer, const Frame& f) {
  closing.drop_ended();
  while (connection) {
    auto event = connection->try_recv();
    if (!event) break;
    handle(std::move(*event), f.now);
  }

  if (std::holds_alternative<screen::Online>(screen) && (!last_ping || f.now - *last_ping >= 1.0)) {
    last_ping = f.now;
    send(cm::Ping{f.now});
  }

  std::optional<Screen> next = screens::step(*this, renderer, f);
  if (next) {
    menu = MenuState::Closed;
    screen = std::move(*next);
  }
}

void draw_message(platform::Canvas& canvas, std::string_view text) {
  look::begin_menu_screen(canvas);
  const float h = look::height(canvas);
  look::title(canvas, 0.35f * h);
  look::centred(canvas, text, 0.5f * h, 30, look::kGrey);
}

}  // namespace tarvex
