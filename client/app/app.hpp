// The client's whole state between frames and the one function the frame loop calls. Every
// screen owns its own data; replacing the screen drops what the old one owned (a sign-in
// server, a pending request's receiver, a match), so late results are simply discarded.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/app/audio.hpp"
#include "client/app/launch_options.hpp"
#include "client/app/settings_file.hpp"
#include "client/match/effects.hpp"
#include "client/match/input_clock.hpp"
#include "client/match/online_match.hpp"
#include "client/online/account_client.hpp"
#include "client/online/game_connection.hpp"
#include "client/online/local_server.hpp"
#include "client/online/login.hpp"
#include "client/online/session.hpp"
#include "client/platform/canvas.hpp"
#include "client/platform/input.hpp"
#include "client/present/menu.hpp"
#include "client/ui/widgets.hpp"
#include "core/channel.hpp"
#include "core/content/content.hpp"
#include "core/net/protocol.hpp"
#include "core/rng.hpp"
#include "core/rules/world.hpp"

namespace tarvex {

class Renderer;

namespace screen {

struct SigningIn {
  // Asked once the server can answer (a local server the program starts may take a moment).
  std::optional<Receiver<std::expected<Player, AccountError>>> me{};
};
struct SignIn {
  std::optional<std::string> error;
  // The server's sign-in settings, asked once per visit; the answer lands in App::offer.
  std::optional<Receiver<std::expected<SignInOffer, AccountError>>> asking{};
  bool asked = false;
  std::optional<Receiver<std::expected<SignedIn, AccountError>>> guest{};
};
struct BrowserSignIn {
  std::unique_ptr<LoginServer> server;
  std::optional<Receiver<std::expected<SignedIn, AccountError>>> request;
  std::optional<std::string> error;
  std::optional<Receiver<bool>> opener;  // the browser opener's verdict, until it comes
};
struct PickUsername {
  std::optional<Receiver<std::expected<Player, AccountError>>> request;
  std::string name;
  std::optional<std::string> error;
};
struct Menu {
  std::optional<std::string> error;
};
struct RoomSize {};
struct JoinCode {
  std::string code;
  std::optional<std::string> error;
};
struct Opening {};
struct Lobby {
  RoomState room;
  std::optional<std::string> error;
};
struct Online {
  std::unique_ptr<online_match::OnlineMatch> match;
};
struct Results {
  std::string title;
  std::vector<StatRow> rows;
  RoomState room;
};
struct Practice {
  std::unique_ptr<world::World> world;
};

}  // namespace screen

using Screen =
    std::variant<screen::SigningIn, screen::SignIn, screen::BrowserSignIn, screen::PickUsername,
                 screen::Menu, screen::RoomSize, screen::JoinCode, screen::Opening, screen::Lobby,
                 screen::Online, screen::Results, screen::Practice>;

enum class RoomStay : std::uint8_t { Out, Waiting, In };

// The settings page while it is open, over whichever screen opened it.
struct SettingsPage {
  std::optional<Action> rebinding;  // waiting for the key this action is to have
  bool dragging_master = false;
  bool dragging_effects = false;
};

// What the application needs from the operating system besides the window, so tests can watch
// what it prints and stand in for the web browser.
struct Services {
  // Asks the system to show the address in the default browser: nothing when the opener could
  // not start, else the receiver of its verdict (true: it succeeded).
  std::function<std::optional<Receiver<bool>>(const std::string&)> open_browser;
  std::function<void(std::string_view)> print_line;        // standard output
  std::function<void(std::string_view)> print_error_line;  // standard error
  // Where the session is kept, if anywhere.
  std::function<std::optional<SessionStore>()> locate_store = &SessionStore::default_location;
  // Where the settings are kept; unset or nothing: they are not kept.
  std::function<std::optional<std::filesystem::path>()> locate_settings;
  // Starts the local server for a program whose server is the local default; unset: never.
  std::function<std::optional<online::LocalServer>()> start_local_server;

  static Services system();
};

// One displayed frame as the frame loop sees it.
struct Frame {
  platform::Canvas& canvas;
  const platform::Input& input;
  double now = 0.0;  // seconds since start
  float dt = 0.0f;   // the previous frame's duration
};

struct App {
  // The game server: the local one the program may run, the connection to it and the room that
  // connection is in.
  struct Link {
    // First, so that it goes last: the connections say goodbye before the server stops.
    std::optional<online::LocalServer> local_server;
    bool wants_local_server = false;  // the server is the local default and was not chosen
    std::optional<online::GameConnection> connection;
    online::Closing closing;  // connections left at sign-out, saying goodbye on their own threads
    // The protocol version the connection plays in, from its `welcome`.
    std::optional<net::Version> version;
    // Numbers the inputs of a version-5 connection, one per step; afresh on each connection.
    prediction::InputClock clock;
    std::optional<double> last_ping;
    std::optional<double> round_trip;
    // Whether the server has this client in a room, as far as the messages sent and received so
    // far tell; room messages that cross a leave_room are dropped by it.
    RoomStay room_stay = RoomStay::Out;
    // left_room answers still due for leave_room messages sent: what arrives before them belongs
    // to the room that was left.
    std::uint32_t leaves_unanswered = 0;
  };
  // Who the player is to the server, kept across the sign-in screens.
  struct Session {
    AccountClient accounts;
    std::string server;
    std::optional<SessionStore> store;
    std::optional<std::string> token;
    std::optional<Player> player;
    std::optional<SignInOffer> offer;  // the server's last answer about its ways in
  };
  // What the command line asked for beyond the server: a room to go to once signed in, and
  // whether the host starts the match by itself.
  struct Launch {
    std::optional<RoomAction> pending;
    bool auto_start = false;
    bool auto_started = false;  // in this stay in the room
  };
  // What the match screens share: the content they play on, the effects, the pause panel and the
  // randomness.
  struct Play {
    Content content;
    Effects effects;
    MenuState menu = MenuState::Closed;
    Rng rng;
    heard::Stride stride;  // the local player's footsteps in practice
  };

  // What the player chose and keeps, the writer that keeps it, and what the command line
  // chose for this run alone (which wins until the player changes that setting).
  struct Chosen {
    Settings settings;
    std::optional<SettingsWriter> writer;
    std::optional<platform::WindowMode> window_for_this_run;
    bool mute_for_this_run = false;  // --mute: no sound device at all
  };

  // First, so that it goes last (see Link).
  Link link;
  Session session;
  Launch launch;
  Play play;
  Screen screen;
  Services services;
  Chosen chosen;
  std::optional<SettingsPage> settings_page;
  audio::Ears ears;
  // What this frame's buttons saw, and the button under the pointer last frame, so that
  // moving onto one is heard once.
  ui::Signals buttons;
  std::optional<platform::Point> hovered_button;

  static App create(LaunchOptions options, Content content, Rng rng, Services services);
  App(App&&) = default;
  App& operator=(App&&) = default;

  void frame(Renderer& renderer, const Frame& frame);
  // Opens the connection on first use, then queues the message; never fails for the caller.
  void send(ClientMessage message);
  // Signs out here: the saved session, the token, the player and the connection go.
  void forget_session();
  // Forgets the connection and with it the room it was in.
  void drop_connection();
  // A new practice match on the loaded content.
  Screen practice();
  // Where the local server stands, started on first asking when the program runs one; Ready
  // when it runs none.
  online::LocalServerState server_state();
  // Takes the player's new settings and has them written, off the frame.
  void change_settings(const Settings& settings);
  // What the window is to be now: the command line's for this run, else the player's.
  platform::WindowMode window_mode() const;
  // Keeps a new session (saved when it can be) and goes on as after any sign-in.
  std::optional<Screen> signed_in(SignedIn new_session);

  // Parts of `frame`, exposed for tests.
  void handle(online::NetEvent event, double now);
  std::optional<Screen> after_sign_in(Player player);

 private:
  App(AccountClient accounts, std::string server, Content content, Rng rng, Services services);
};

// A full screen with the title and one line of text.
void draw_message(platform::Canvas& canvas, std::string_view text);

}  // namespace tarvex
