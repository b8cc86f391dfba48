// The settings page: volumes, window, frame cap and a key for every action, each change kept
// at once.
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "client/app/screens.hpp"
#include "client/present/hud.hpp"
#include "client/ui/look.hpp"
#include "client/ui/widgets.hpp"

namespace tarvex::screens {

using platform::FrameCap;
using platform::Key;
using platform::Rect;
using platform::Size;
using platform::WindowMode;

namespace {

constexpr float kColumnWidth = 520.0f;
constexpr float kLabelWidth = 220.0f;
constexpr float kRowPitch = 58.0f;
constexpr float kRowHeight = 48.0f;
constexpr int kGeneralRows = 5;

float page_top(Size screen) {
  return std::round(0.09f * static_cast<float>(screen.height));
}

float column_left(Size screen, SettingsColumn column) {
  const float centre = std::round(0.5f * static_cast<float>(screen.width));
  return column == SettingsColumn::General ? centre - 20.0f - kColumnWidth : centre + 20.0f;
}

std::string_view cap_label(FrameCap cap) {
  switch (cap) {
    case FrameCap::Display:
      return "Display (vsync)";
    case FrameCap::Fps60:
      return "60 fps";
    case FrameCap::Fps120:
      return "120 fps";
    case FrameCap::Fps144:
      return "144 fps";
    case FrameCap::Unlimited:
      return "Unlimited";
  }
  return "";
}

FrameCap next_cap(FrameCap cap) {
  return cap == FrameCap::Unlimited ? FrameCap::Display
                                    : static_cast<FrameCap>(static_cast<std::uint8_t>(cap) + 1);
}

void row_label(platform::Canvas& canvas, SettingsColumn column, int row, std::string_view text) {
  const Rect value = settings_value(canvas.screen_size(), column, row);
  canvas.text(text, {column_left(canvas.screen_size(), column), value.y + 32.0f}, 24, look::kGrey);
}

// Whether another action has this action's control too: both then show it, marked.
bool shared(const Bindings& keys, Action action) {
  for (const Action other : kActions) {
    if (other != action && keys[other] == keys[action]) return true;
  }
  return false;
}

// The key or button pressed this frame for the action being bound; Escape cancels.
void take_binding(App& app, SettingsPage& page, const Frame& frame, Settings& next) {
  const platform::Input& input = frame.input;
  if (input.first_key_pressed) {
    const Key key = *input.first_key_pressed;
    if (key == Key::Escape) {
      page.rebinding.reset();
      return;
    }
    // A key SDL has no name for could not be kept in the file.
    if (platform::position_name(key).empty()) return;
    next.keys[*page.rebinding] = key;
    page.rebinding.reset();
  } else if (input.first_button_pressed) {
    next.keys[*page.rebinding] = *input.first_button_pressed;
    page.rebinding.reset();
    app.buttons.clicked = true;
  }
}

}  // namespace

Rect settings_value(Size screen, SettingsColumn column, int row) {
  const float top = page_top(screen) + 50.0f + kRowPitch * static_cast<float>(row);
  return {column_left(screen, column) + kLabelWidth, top, kColumnWidth - kLabelWidth, kRowHeight};
}

float settings_buttons_top(Size screen) {
  return page_top(screen) + 50.0f + kRowPitch * static_cast<float>(kActionCount) + 20.0f;
}

void settings_button(App& app, const Frame& frame, Rect button) {
  hud::draw_settings_button(frame.canvas, button, frame.input.mouse);
  if (!hud::inside(button, frame.input.mouse)) return;
  app.buttons.hovered = platform::Point{button.x, button.y};
  if (!frame.input.pressed(platform::MouseButton::Left)) return;
  app.buttons.clicked = true;
  app.settings_page = SettingsPage{};
}

void settings(App& app, const Frame& frame) {
  if (!app.settings_page) return;
  SettingsPage& page = *app.settings_page;
  auto& canvas = frame.canvas;
  const auto& input = frame.input;
  const Size screen = canvas.screen_size();
  Settings next = app.chosen.settings;
  // While a key is awaited every press is that key: nothing else on the page answers.
  const bool waiting = page.rebinding.has_value();
  const platform::Input none;
  const platform::Input& live = waiting ? none : input;
  if (waiting) take_binding(app, page, frame, next);

  look::begin_menu_screen(canvas);
  look::centred(canvas, "SETTINGS", page_top(screen), 44, look::kWhite);

  using C = SettingsColumn;
  row_label(canvas, C::General, 0, "Master volume");
  if (auto v = ui::slider(canvas, live, app.buttons, settings_value(screen, C::General, 0),
                          next.master_volume, kMostVolume, page.dragging_master)) {
    next.master_volume = *v;
  }
  row_label(canvas, C::General, 1, "Effects volume");
  if (auto v = ui::slider(canvas, live, app.buttons, settings_value(screen, C::General, 1),
                          next.effects_volume, kMostVolume, page.dragging_effects)) {
    next.effects_volume = *v;
  }
  row_label(canvas, C::General, 2, "Mute");
  if (ui::value_button(canvas, live, app.buttons, settings_value(screen, C::General, 2),
                       next.mute ? "On" : "Off", false)) {
    next.mute = !next.mute;
  }
  row_label(canvas, C::General, 3, "Window");
  const WindowMode shown_mode = app.window_mode();
  if (ui::value_button(canvas, live, app.buttons, settings_value(screen, C::General, 3),
                       shown_mode == WindowMode::Fullscreen ? "Fullscreen" : "Windowed", false)) {
    next.window =
        shown_mode == WindowMode::Fullscreen ? WindowMode::Windowed : WindowMode::Fullscreen;
    // Chosen again, even where it equals the saved one: the command line's choice ends here.
    app.chosen.window_for_this_run.reset();
  }
  row_label(canvas, C::General, 4, "Frame cap");
  if (ui::value_button(canvas, live, app.buttons, settings_value(screen, C::General, 4),
                       cap_label(next.frame_cap), false)) {
    next.frame_cap = next_cap(next.frame_cap);
  }
  if (app.chosen.mute_for_this_run) {
    const Rect last = settings_value(screen, C::General, kGeneralRows - 1);
    canvas.text("Started with --mute: silent until the next start",
                {column_left(screen, C::General), last.y + last.h + 40.0f}, 20, look::kGrey);
  }

  for (std::size_t i = 0; i < kActions.size(); ++i) {
    const Action action = kActions[i];
    const int row = static_cast<int>(i);
    row_label(canvas, C::Keys, row, screen_name(action));
    const bool awaited = page.rebinding == action;
    const std::string label = awaited ? "Press a key..." : platform::label(next.keys[action]);
    const auto color = awaited                     ? look::kOrange
                       : shared(next.keys, action) ? platform::palette::amber
                                                   : look::kWhite;
    if (ui::value_button(canvas, live, app.buttons, settings_value(screen, C::Keys, row), label,
                         awaited, color)) {
      page.rebinding = action;
    }
  }

  const float buttons = settings_buttons_top(screen);
  if (ui::button(canvas, live, app.buttons, "Reset to defaults", ui::ButtonStyle::Plain, buttons)) {
    next.keys = Bindings{};
  }
  const bool back =
      ui::button(canvas, live, app.buttons, "Back", ui::ButtonStyle::Primary, buttons + 80.0f);
  if (waiting) {
    look::centred(canvas, "Press the new key or mouse button; Escape keeps the old one",
                  buttons - 4.0f, 20, look::kGrey);
  }

  app.change_settings(next);
  if (back || (!waiting && input.pressed(Key::Escape))) app.settings_page.reset();
}

}  // namespace tarvex::screens
