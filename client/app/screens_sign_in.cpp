// The screens that lead from starting the program to the main menu.
#include <fmt/format.h>

#include "client/app/screens.hpp"
#include "client/platform/text_fit.hpp"
#include "client/ui/look.hpp"
#include "client/ui/text_input.hpp"
#include "client/ui/widgets.hpp"
#include "core/user_name.hpp"

namespace tarvex::screens {

using look::kError;
using look::kGrey;
using look::kWhite;
using online::LocalServerState;
using platform::Key;
using ui::ButtonStyle;

namespace {

constexpr std::string_view kCannotOpenBrowser =
    "Could not open your browser; open the address below yourself.";
constexpr std::string_view kStartingServer = "Starting the local server...";
// From one menu button's top to the next one's.
constexpr float kButtonStep = 80.0f;

// With no local server object the reason after the colon is left blank.
std::string local_server_error(App& app) {
  const std::string_view why = app.link.local_server
                                   ? std::string_view(app.link.local_server->failure())
                                   : std::string_view();
  return fmt::format("could not start the local server: {}", why);
}

void draw_error(platform::Canvas& canvas, const std::optional<std::string>& error, float y,
                int size) {
  if (error) look::wrapped(canvas, *error, y, size, kError);
}

}  // namespace

// Runs in two phases. While s.me is unset, each frame looks at the server state, and the first
// Ready one starts the account request. From then on the server state is no longer consulted and
// each frame only polls that request.
std::optional<Screen> signing_in(App& app, screen::SigningIn& s, const Frame& frame) {
  if (!s.me) {
    switch (app.server_state()) {
      case LocalServerState::Failed:
        return screen::SignIn{local_server_error(app)};
      case LocalServerState::Starting:
        draw_message(frame.canvas, kStartingServer);
        return std::nullopt;
      case LocalServerState::Checking:
        draw_message(frame.canvas, "Signing in...");
        return std::nullopt;
      case LocalServerState::Ready:
        // The token and account handle are captured by value, so the request does not reach back
        // into the session while this thread goes on changing it. Setting s.me is also what stops
        // a second request on the next frame.
        s.me =
            account::spawn([accounts = app.session.accounts,
                            token = app.session.token.value_or("")] { return accounts.me(token); });
        break;
    }
  }
  // There are two layers here: the outer result says whether an answer has arrived, the inner one
  // whether the account call succeeded. That is why success is unwrapped twice below.
  auto result = s.me->try_recv();
  if (!result) {
    // Nothing yet, or the request's thread is gone without an answer: keep waiting here.
    draw_message(frame.canvas, "Signing in...");
    return std::nullopt;
  }
  look::begin_menu_screen(frame.canvas);
  if (*result) return app.after_sign_in(std::move(**result));
  // Only a refused token drops the session, and the player gets a plain sign-in screen without an
  // error. Any other failure leaves the session alone here and carries its text to that screen.
  if (result->error().kind == AccountError::Kind::Unauthorized) {
    app.forget_session();
    return screen::SignIn{};
  }
  return screen::SignIn{result->error().text()};
}

namespace {

// Asks the server for its ways in once it can answer, and keeps the answer; a server that
// cannot say (an older one, an error, none there) leaves the screen as it always was.
void ask_for_the_offer(App& app, screen::SignIn& s, LocalServerState server) {
  // asked stays set after asking is cleared, so a failed or finished request is not repeated every
  // frame.
  if (!s.asked && server == LocalServerState::Ready) {
    s.asked = true;
    s.asking =
        account::spawn([accounts = app.session.accounts] { return accounts.sign_in_offer(); });
  }
  if (!s.asking) return;
  auto answer = s.asking->try_recv();
  // Only Empty means wait. A request that ended without an answer goes on to the next line and
  // counts as no offer.
  if (!answer && answer.error() == RecvError::Empty) return;
  // Both layers must hold a value, the delivery and the call itself; otherwise an offer kept from
  // earlier is cleared too.
  app.session.offer = answer && *answer ? std::optional(std::move(**answer)) : std::nullopt;
  s.asking.reset();
}

}  // namespace

std::optional<Screen> sign_in(App& app, screen::SignIn& s, const Frame& frame) {
  const LocalServerState server = app.server_state();
  ask_for_the_offer(app, s, server);
  if (s.guest) {
    auto result = s.guest->try_recv();
    if (result && *result) return app.signed_in(std::move(**result));
    if (result) {
      s.error = result->error().text();
      s.guest.reset();
    } else if (result.error() == RecvError::Disconnected) {
      s.error = "could not reach the account service";
      s.guest.reset();
    }
  }

  auto& canvas = frame.canvas;
  look::begin_menu_screen(canvas);
  const float y = 0.35f * look::height(canvas);
  look::title(canvas, y);
  look::centred(canvas, "4v4 Tarvex. Fourteen guns, one pan.", y + 60, 30, kGrey);
  if (server == LocalServerState::Starting) {
    look::centred(canvas, kStartingServer, y + 172, 30, kGrey);
    return std::nullopt;
  }
  const bool offers_google = !app.session.offer || app.session.offer->google;
  const bool offers_guest = app.session.offer && app.session.offer->guest;
  float next = y + 130;
  bool google = false;
  bool guest = false;
  if (offers_google) {
    google = ui::button(canvas, frame.input, app.buttons, "Sign in with Google",
                        ButtonStyle::Primary, next);
    next += kButtonStep;
  }
  if (offers_guest) {
    // Below Google it is the second choice; alone it is the way in.
    guest =
        ui::button(canvas, frame.input, app.buttons, s.guest ? "Signing in..." : "Play as guest",
                   offers_google ? ButtonStyle::Plain : ButtonStyle::Primary, next);
    next += kButtonStep;
  }
  if (!offers_google && !offers_guest) {
    look::centred(canvas, "This server lets no one sign in.", next + 42, 30, kGrey);
    next += kButtonStep;
  }
  const std::optional<std::string> error =
      s.error ? s.error
              : (server == LocalServerState::Failed ? std::optional(local_server_error(app))
                                                    : std::nullopt);
  draw_error(canvas, error, next + 40, 26);
  if (guest && !s.guest) {
    s.error.reset();
    s.guest =
        account::spawn([accounts = app.session.accounts] { return accounts.guest_sign_in(); });
    return std::nullopt;
  }
  if (!google) return std::nullopt;

  auto login = LoginServer::start(app.session.offer ? app.session.offer->google : std::nullopt);
  if (!login) return screen::SignIn{fmt::format("could not start sign-in: {}", login.error())};
  std::optional<std::string> browser_error;
  auto opener = app.services.open_browser(login->address());
  if (!opener) browser_error = std::string(kCannotOpenBrowser);
  return screen::BrowserSignIn{std::make_unique<LoginServer>(std::move(*login)), std::nullopt,
                               std::move(browser_error), std::move(opener)};
}

std::optional<Screen> browser_sign_in(App& app, screen::BrowserSignIn& s, const Frame& frame) {
  auto& canvas = frame.canvas;
  look::begin_menu_screen(canvas);
  if (s.opener) {
    // An opener that started can still fail (nothing handles the address): say so then.
    if (auto opened = s.opener->try_recv()) {
      if (!*opened) s.error = std::string(kCannotOpenBrowser);
      s.opener.reset();
    } else if (opened.error() == RecvError::Disconnected) {
      s.opener.reset();
    }
  }
  if (!s.request) {
    if (auto id_token = s.server->tokens.try_recv()) {
      s.request =
          account::spawn([accounts = app.session.accounts, id_token = std::move(*id_token)] {
            return accounts.sign_in(id_token);
          });
    }
  }
  if (s.request) {
    if (auto result = s.request->try_recv()) {
      if (!*result) return screen::SignIn{result->error().text()};
      return app.signed_in(std::move(**result));
    }
  }

  const float y = 0.35f * look::height(canvas);
  look::title(canvas, y);
  look::centred(canvas, "Finish signing in in your browser.", y + 60, 30, kWhite);
  // The address is copied by hand when no browser opens: on a narrow window it runs on to a
  // second line rather than being cut.
  const auto address =
      platform::fit_lines(canvas, s.server->address(), 22, look::room_across(canvas), 2);
  for (std::size_t i = 0; i < address.size(); ++i) {
    look::centred_on(canvas, address[i], look::width(canvas) / 2,
                     y + 100 + 28 * static_cast<float>(i), 22, kGrey);
  }
  const float extra = address.size() > 1 ? 28.0f : 0.0f;
  draw_error(canvas, s.error, y + 140 + extra, 24);
  if (ui::button(canvas, frame.input, app.buttons, "Cancel", ButtonStyle::Plain, y + 180)) {
    return screen::SignIn{};
  }
  return std::nullopt;
}

std::optional<Screen> pick_username(App& app, screen::PickUsername& s, const Frame& frame) {
  auto& canvas = frame.canvas;
  look::begin_menu_screen(canvas);
  if (!s.request) {
    for (const char32_t c : frame.input.typed)
      text_input::type_char(s.name, c, user_name::kLongest);
    if (frame.input.pressed(Key::Backspace)) {
      text_input::type_char(s.name, text_input::kBackspace, user_name::kLongest);
    }
  }

  const float y = 0.3f * look::height(canvas);
  look::title(canvas, y);
  look::centred(canvas, "Pick your username", y + 70, 36, kWhite);
  look::centred(canvas, user_name::kHint, y + 108, 24, kGrey);
  ui::text_box(canvas, s.name, y + 140, frame.now);
  const bool clicked =
      ui::button(canvas, frame.input, app.buttons, s.request ? "Saving..." : "Continue",
                 ButtonStyle::Primary, y + 230);
  draw_error(canvas, s.error, y + 340, 26);

  if (!s.request && !s.name.empty() && (clicked || frame.input.pressed(Key::Enter))) {
    s.request =
        account::spawn([accounts = app.session.accounts, token = app.session.token.value_or(""),
                        name = s.name] { return accounts.pick_username(token, name); });
  }
  if (!s.request) return std::nullopt;
  auto result = s.request->try_recv();
  if (!result) {
    if (result.error() == RecvError::Disconnected) {
      // The request never ran (no thread to be had): let the player try again.
      s.error = "could not reach the account service";
      s.request.reset();
    }
    return std::nullopt;
  }
  if (*result) return app.after_sign_in(std::move(**result));
  if (result->error().kind == AccountError::Kind::Unauthorized) {
    app.forget_session();
    return screen::SignIn{};
  }
  s.error = result->error().text();
  s.request.reset();
  return std::nullopt;
}

}  // namespace tarvex::screens
