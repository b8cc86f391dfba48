// The per-screen steps run by App::frame: each draws its screen, reads the controls that belong
// to it, polls its background work and may name the next screen.
#pragma once

#include <optional>

#include "client/app/app.hpp"
#include "client/platform/camera.hpp"

namespace tarvex::screens {

std::optional<Screen> step(App& app, Renderer& renderer, const Frame& frame);

// Sign-in and menu screens.
std::optional<Screen> signing_in(App& app, screen::SigningIn& s, const Frame& frame);
std::optional<Screen> sign_in(App& app, screen::SignIn& s, const Frame& frame);
std::optional<Screen> browser_sign_in(App& app, screen::BrowserSignIn& s, const Frame& frame);
std::optional<Screen> pick_username(App& app, screen::PickUsername& s, const Frame& frame);
std::optional<Screen> menu(App& app, screen::Menu& s, const Frame& frame);
std::optional<Screen> room_size(App& app, screen::RoomSize& s, const Frame& frame);
std::optional<Screen> join_code(App& app, screen::JoinCode& s, const Frame& frame);
std::optional<Screen> opening(App& app, screen::Opening& s, const Frame& frame);

// The lobby and the match screens.
std::optional<Screen> lobby(App& app, screen::Lobby& s, const Frame& frame);
std::optional<Screen> online(App& app, screen::Online& s, Renderer& renderer, const Frame& frame);
std::optional<Screen> results(App& app, screen::Results& s, const Frame& frame);
std::optional<Screen> practice(App& app, screen::Practice& s, Renderer& renderer,
                               const Frame& frame);

// The settings page (screens_settings.cpp): drawn over the screen that opened it, closed by
// "Back" or Escape. The buttons that open it: at the top right of every screen but a match's,
// and in the pause panel's corner.
void settings(App& app, const Frame& frame);
void settings_button(App& app, const Frame& frame, platform::Rect button);

// Where the page puts a setting's value: the left column's five rows (master volume, effects
// volume, mute, window, frame cap) and the right column's one per action, in `kActions` order.
enum class SettingsColumn : std::uint8_t { General, Keys };
platform::Rect settings_value(platform::Size screen, SettingsColumn column, int row);
// The top of the page's "Reset to defaults" button; "Back" is 80 below.
float settings_buttons_top(platform::Size screen);

// Metres of floor the match screens show from the window's top to its bottom, so one pixel is
// kVisibleFloor / height metres.
inline constexpr float kVisibleFloor = 26.0f;

// The follow camera of the match screens: kVisibleFloor of floor top to bottom around `focus`.
platform::Camera2D match_camera(platform::Size screen, Vec2 focus);
// What the pointer rests on, in the match screens' terms.
bool over_top_buttons(platform::Size screen, platform::Point mouse);

}  // namespace tarvex::screens
