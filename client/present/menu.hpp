// The two full-screen overlays of a match: the pause menu (with its leave question) and the
// results table after an online match. Immediate mode: drawn and answered in one call every
// frame, keeping nothing.
#pragma once

#include "client/match/report.hpp"
#include "client/match/scene.hpp"
#include "client/platform/canvas.hpp"
#include "client/platform/input.hpp"
#include "client/ui/controls.hpp"
#include "client/ui/widgets.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// Which overlay a match screen shows over the match.
enum class MenuState : std::uint8_t { Closed = 0, Paused = 1, ConfirmLeave = 2 };

enum class MatchKind : std::uint8_t { Practice, Online };

// What the player chose in the pause menu.
enum class MenuAnswer : std::uint8_t { None = 0, Close = 1, Leave = 2 };

namespace hud {

// Window pixels of the menu panel: 560 wide at 20 % of the height, 520 or 330 tall.
platform::Rect menu_panel(platform::Size screen, MenuState state);

// The answer when the first and/or second button of the panel were clicked this frame: the
// first button (Leave, or Resume) wins.
MenuAnswer menu_answer(MenuState state, bool first_clicked, bool second_clicked);

// Draws the pause panel or the leave question over the match; nothing while Closed. What its
// buttons saw joins `seen`; its list of controls names the keys of `keys`.
MenuAnswer draw_menu(platform::Canvas& canvas, const platform::Input& input, MenuState state,
                     MatchKind kind, ui::Signals& seen, const Bindings& keys = {});

// Draws the results table; true when "Back to the room" was clicked or Enter was pressed. What
// its button saw joins `seen`.
bool results_screen(platform::Canvas& canvas, const platform::Input& input, std::string_view title,
                    std::span<const StatRow> rows, ui::Signals& seen);

// The top of each row of the results table and, last, of the button below them.
std::vector<float> results_row_tops(platform::Size screen, std::span<const StatRow> rows);

}  // namespace hud
}  // namespace tarvex
