#include "client/present/menu.hpp"

#include "client/platform/text_fit.hpp"
#include "client/present/hud.hpp"
#include "client/ui/widgets.hpp"

#include <fmt/format.h>
#include <algorithm>

namespace tarvex::hud {

using platform::Canvas;
using platform::Color;
using platform::Point;
using platform::Rect;
using platform::Size;
namespace palette = platform::palette;

namespace {

// Centres on the whole window, which is also the middle of the panel because menu_panel centres
// that too. The width must be measured at the size that is drawn.
void centred(Canvas& canvas, std::string_view text, float baseline, int size, Color color) {
  const float w = canvas.measure_text(text, size);
  canvas.text(text, {(static_cast<float>(canvas.screen_size().width) - w) * 0.5f, baseline}, size,
              color);
}

void centred_on(Canvas& canvas, std::string_view text, float x, float baseline, int size,
                Color color) {
  canvas.text(text, {x - canvas.measure_text(text, size) * 0.5f, baseline}, size, color);
}

void controls_list(Canvas& canvas, float y, const Bindings& keys) {
  struct Row {
    std::string action1, key1, action2, key2;
  };
  const auto name = [&](Action a) { return hint_name(keys[a]); };
  // The four moves in the order players say them: up, left, down, right.
  const std::string moves = fmt::format("{} {} {} {}", name(Action::Up), name(Action::Left),
                                        name(Action::Down), name(Action::Right));
  const Row rows[3] = {{"Move", moves, "Sprint", name(Action::Sprint)},
                       {"Aim", "Mouse", "Fire", name(Action::Fire)},
                       {"Reload", name(Action::Reload), "Pause", name(Action::Pause)}};
  constexpr float baselines[3] = {270.0f, 304.0f, 338.0f};
  const float x1 = static_cast<float>(canvas.screen_size().width) * 0.5f - 200.0f;
  for (int i = 0; i < 3; ++i) {
    const float b = y + baselines[i];
    // A long key name gives way before it reaches the next column or the panel's edge.
    canvas.text(rows[i].action1, {x1, b}, 22, palette::silver);
    canvas.text(platform::fit_line(canvas, rows[i].key1, 22, 125.0f), {x1 + 90.0f, b}, 22,
                palette::white);
    canvas.text(rows[i].action2, {x1 + 220.0f, b}, 22, palette::silver);
    canvas.text(platform::fit_line(canvas, rows[i].key2, 22, 150.0f), {x1 + 310.0f, b}, 22,
                palette::white);
  }
}

}  // namespace

// Sizes are fixed pixels and only the position follows the window: at 1920 x 1080 the pause panel
// starts at (680, 216) and ends at y = 736. In a window narrower than 560, x turns negative and
// the panel overhangs both sides equally.
Rect menu_panel(Size screen, MenuState state) {
  const float height = state == MenuState::ConfirmLeave ? 330.0f : 520.0f;
  return {(static_cast<float>(screen.width) - 560.0f) * 0.5f,
          0.2f * static_cast<float>(screen.height), 560.0f, height};
}

// The buttons are known by position, and their meaning swaps with the state: the first one leaves
// in the question but resumes in the pause panel. A new button order in draw_menu has to be
// matched here.
MenuAnswer menu_answer(MenuState state, bool first_clicked, bool second_clicked) {
  if (state == MenuState::Closed) return MenuAnswer::None;
  if (state == MenuState::ConfirmLeave) {
    if (first_clicked) return MenuAnswer::Leave;
    // "Stay" gives the same answer as "Resume", so a caller that treats them differently must look
    // at the state.
    return second_clicked ? MenuAnswer::Close : MenuAnswer::None;
  }
  if (first_clicked) return MenuAnswer::Close;
  return second_clicked ? MenuAnswer::Leave : MenuAnswer::None;
}

MenuAnswer draw_menu(Canvas& canvas, const platform::Input& input, MenuState state, MatchKind kind,
                     ui::Signals& seen, const Bindings& keys) {
  if (state == MenuState::Closed) return MenuAnswer::None;
  canvas.use_material(std::nullopt);
  canvas.set_screen_camera();
  const Size screen = canvas.screen_size();
  canvas.fill_rect(
      {0.0f, 0.0f, static_cast<float>(screen.width), static_cast<float>(screen.height)},
      {0.0f, 0.0f, 0.0f, 0.62f});
  const Rect panel = menu_panel(screen, state);
  canvas.fill_rect(panel, palette::ink);
  hazard_stripes(canvas, {panel.x, panel.y, panel.w, 10.0f});

  const float y = panel.y + 74.0f;
  const bool online = kind == MatchKind::Online;
  bool first = false;
  bool second = false;
  if (state == MenuState::ConfirmLeave) {
    if (online) {
      centred(canvas, "Leave the match?", y, 40, palette::white);
      centred(canvas, "Your team plays on a player short", y + 38.0f, 22, palette::silver);
    } else {
      centred(canvas, "Leave practice?", y, 40, palette::white);
    }
    first = ui::button(canvas, input, seen, "Leave", ui::ButtonStyle::Primary, y + 80.0f);
    second = ui::button(canvas, input, seen, "Stay", ui::ButtonStyle::Plain, y + 160.0f);
  } else {
    centred(canvas, "PAUSED", y, 44, palette::white);
    if (online) {
      centred(canvas, "The match keeps going while you are here", y + 36.0f, 22, palette::silver);
    }
    first = ui::button(canvas, input, seen, "Resume", ui::ButtonStyle::Primary, y + 70.0f);
    second = ui::button(canvas, input, seen, online ? "Leave the match" : "Back to the menu",
                        ui::ButtonStyle::Plain, y + 150.0f);
    controls_list(canvas, y, keys);
  }
  return menu_answer(state, first, second);
}

// Adds 14 wherever the side changes between neighbouring rows; Me and Ally count as one side. With
// a height of 1000, two team rows and one enemy row give 276, 338, 414 and then 476 for the
// button. Rows should arrive grouped by side, since every change adds a gap.
std::vector<float> results_row_tops(Size screen, std::span<const StatRow> rows) {
  const float y0 = 0.1f * static_cast<float>(screen.height);
  std::vector<float> tops;
  tops.reserve(rows.size() + 1);
  float r = y0 + 176.0f;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0 &&
        (rows[i].relation == Relation::Enemy) != (rows[i - 1].relation == Relation::Enemy)) {
      r += 14.0f;
    }
    tops.push_back(r);
    // A row is 56 tall in results_screen, which leaves 6 between rows.
    r += 62.0f;
  }
  // This extra entry means the result is never empty, so tops.back() holds even without rows.
  tops.push_back(r);
  return tops;
}

bool results_screen(Canvas& canvas, const platform::Input& input, std::string_view title,
                    std::span<const StatRow> rows, ui::Signals& seen) {
  canvas.use_material(std::nullopt);
  canvas.set_screen_camera();
  canvas.clear(palette::menu_background);
  const Size screen = canvas.screen_size();
  const float w = static_cast<float>(screen.width);
  const float t = std::min(w - 40.0f, 860.0f);
  const float x0 = (w - t) * 0.5f;
  const float y0 = 0.1f * static_cast<float>(screen.height);
  hazard_stripes(canvas, {x0, y0, t, 10.0f});

  const Color title_color = title == "VICTORY"  ? palette::team_blue
                            : title == "DEFEAT" ? palette::alarm_red
                                                : palette::white;
  centred(canvas, title, y0 + 100.0f, 88, title_color);

  const float columns[4] = {x0 + 0.58f * t, x0 + 0.69f * t, x0 + 0.80f * t, x0 + 0.92f * t};
  canvas.text("PLAYER", {x0 + 24.0f, y0 + 160.0f}, 20, palette::silver);
  const std::string_view headers[4] = {"K", "D", "A", "K/D"};
  for (int i = 0; i < 4; ++i)
    centred_on(canvas, headers[i], columns[i], y0 + 160.0f, 20, palette::silver);

  const std::vector<float> tops = results_row_tops(screen, rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const StatRow& row = rows[i];
    const float r = tops[i];
    const bool enemy = row.relation == Relation::Enemy;
    canvas.fill_rect({x0, r, t, 56.0f}, palette::panel);
    canvas.fill_rect({x0, r, 6.0f, 56.0f}, enemy ? palette::alarm_red : palette::team_blue);
    const Color name_color = row.relation == Relation::Me     ? palette::orange
                             : row.relation == Relation::Ally ? palette::ally_blue
                                                              : palette::enemy_pink;
    // The name keeps clear of the K column; a long one gives way, never the "(you)".
    const bool me = row.relation == Relation::Me;
    constexpr std::string_view kYou = " (you)";
    const float room = 0.52f * t - 24.0f - (me ? canvas.measure_text(kYou, 26) : 0.0f);
    std::string name = platform::fit_line(canvas, row.name, 26, room);
    if (me) name += kYou;
    canvas.text(name, {x0 + 24.0f, r + (row.streak_badge ? 26.88f : 34.72f)}, 26, name_color);
    if (row.streak_badge) {
      canvas.text(fmt::format("{} KILL STREAK", row.best_streak), {x0 + 24.0f, r + 47.6f}, 18,
                  palette::amber);
    }
    const std::string cells[4] = {fmt::format("{}", row.kills), fmt::format("{}", row.deaths),
                                  fmt::format("{}", row.assists), row.kd};
    for (int c = 0; c < 4; ++c)
      centred_on(canvas, cells[c], columns[c], r + 34.72f, 26, palette::white);
  }

  const bool clicked = ui::button(canvas, input, seen, "Back to the room", ui::ButtonStyle::Primary,
                                  tops.back() + 30.0f);
  return clicked || input.pressed(platform::Key::Enter);
}

}  // namespace tarvex::hud
