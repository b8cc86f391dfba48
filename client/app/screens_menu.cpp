// The main menu and the ways into a room.
#include <fmt/format.h>

#include "client/app/screens.hpp"
#include "client/ui/look.hpp"
#include "client/ui/text_input.hpp"
#include "client/ui/widgets.hpp"

namespace tarvex::screens {

using look::kError;
using look::kGrey;
using look::kWhite;
using platform::Key;
using ui::ButtonStyle;

std::optional<Screen> menu(App& app, screen::Menu& s, const Frame& frame) {
  auto& canvas = frame.canvas;
  const auto& input = frame.input;
  look::begin_menu_screen(canvas);
  const float y = 0.22f * look::height(canvas);
  look::title(canvas, y);
  const std::string_view name = app.session.player && app.session.player->username
                                    ? std::string_view(*app.session.player->username)
                                    : "";
  look::centred(canvas, fmt::format("Signed in as {}", name), y + 60, 30, kGrey);
  const bool create =
      ui::button(canvas, input, app.buttons, "Create a room", ButtonStyle::Primary, y + 110);
  const bool join =
      ui::button(canvas, input, app.buttons, "Join with a code", ButtonStyle::Primary, y + 190);
  const bool practice =
      ui::button(canvas, input, app.buttons, "Practice", ButtonStyle::Plain, y + 270);
  const bool sign_out =
      ui::button(canvas, input, app.buttons, "Sign out", ButtonStyle::Plain, y + 350);
  if (s.error) look::wrapped(canvas, *s.error, y + 460, 26, kError);

  if (create) return screen::RoomSize{};
  if (join) return screen::JoinCode{};
  if (practice) return app.practice();
  if (sign_out) {
    app.forget_session();
    return screen::SignIn{};
  }
  return std::nullopt;
}

std::optional<Screen> room_size(App& app, screen::RoomSize&, const Frame& frame) {
  auto& canvas = frame.canvas;
  const auto& input = frame.input;
  look::begin_menu_screen(canvas);
  const float y = 0.22f * look::height(canvas);
  look::title(canvas, y);
  look::centred(canvas, "How big is the room?", y + 60, 32, kWhite);
  std::optional<std::uint64_t> chosen;
  for (std::uint64_t n = 2; n <= 4; ++n) {
    const float top = y + 110 + 80 * static_cast<float>(n - 2);
    if (ui::button(canvas, input, app.buttons, fmt::format("{0} v {0}", n), ButtonStyle::Primary,
                   top))
      chosen = n;
  }
  const bool back = ui::button(canvas, input, app.buttons, "Back", ButtonStyle::Plain, y + 360);
  if (back || input.pressed(Key::Escape)) return screen::Menu{};
  if (chosen) {
    app.send(client_message::CreateRoom{*chosen});
    return screen::Opening{};
  }
  return std::nullopt;
}

std::optional<Screen> join_code(App& app, screen::JoinCode& s, const Frame& frame) {
  auto& canvas = frame.canvas;
  const auto& input = frame.input;
  for (const char32_t c : input.typed) text_input::type_code_char(s.code, c);
  if (input.pressed(Key::Backspace)) text_input::type_code_char(s.code, text_input::kBackspace);

  look::begin_menu_screen(canvas);
  const float y = 0.25f * look::height(canvas);
  look::title(canvas, y);
  look::centred(canvas, "Type the room code", y + 70, 36, kWhite);
  look::centred(canvas, "Six letters and digits, from the host", y + 108, 24, kGrey);
  ui::text_box(canvas, s.code, y + 140, frame.now);
  const bool join = ui::button(canvas, input, app.buttons, "Join", ButtonStyle::Primary, y + 230);
  const bool back = ui::button(canvas, input, app.buttons, "Back", ButtonStyle::Plain, y + 310);
  if (s.error) look::wrapped(canvas, *s.error, y + 420, 26, kError);

  if ((join || input.pressed(Key::Enter)) && s.code.size() == text_input::kCodeLength) {
    app.send(client_message::JoinRoom{s.code});
    return screen::Opening{};
  }
  if (back || input.pressed(Key::Escape)) return screen::Menu{};
  return std::nullopt;
}

// Returns no next screen, so leaving this one has to come from outside this function.
std::optional<Screen> opening(App&, screen::Opening&, const Frame& frame) {
  draw_message(frame.canvas, "Opening the room...");
  return std::nullopt;
}

}  // namespace tarvex::screens
