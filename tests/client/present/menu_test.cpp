#include "client/present/menu.hpp"
#include "render_fixtures.hpp"

#include <gtest/gtest.h>

namespace tarvex::testing {
namespace {

namespace palette = platform::palette;
using platform::Input;
using platform::Rect;
using platform::Size;

// Takes the first ink-coloured rectangle as the panel, or null when there is none. The pointer
// refers into the canvas's own list, so use it before the next reset or drawing.
const DrawOp* panel_of(const RecordingCanvas& canvas) {
  const auto found = ops_where(canvas, [](const DrawOp& op) {
    return op.kind == OpKind::Rect && close(op.color, palette::ink);
  });
  return found.empty() ? nullptr : found[0];
}

TEST(Menu, PanelsAre560WideAtAFifthOfTheHeight) {
  ui::Signals seen;  // what the panel's buttons saw; these tests read the answers
  RecordingCanvas canvas{Size{1280, 800}};
  const Input input;
  for (const auto& [state, height] :
       {std::pair{MenuState::Paused, 520.0f}, {MenuState::ConfirmLeave, 330.0f}}) {
    canvas.reset_ops();
    EXPECT_EQ(hud::draw_menu(canvas, input, state, MatchKind::Online, seen), MenuAnswer::None);
    const DrawOp* panel = panel_of(canvas);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->rect(), (Rect{360.0f, 160.0f, 560.0f, height}));
    const DrawOp* dark = canvas.of_kind(OpKind::Rect)[0];
    EXPECT_EQ(dark->rect(), (Rect{0.0f, 0.0f, 1280.0f, 800.0f}));
    EXPECT_TRUE(close(dark->color, {0.0f, 0.0f, 0.0f, 0.62f}));
  }
  canvas.reset_ops();
  EXPECT_EQ(hud::draw_menu(canvas, input, MenuState::Closed, MatchKind::Online, seen),
            MenuAnswer::None);
  EXPECT_TRUE(canvas.ops().empty());
}

TEST(Menu, TheFirstButtonWinsOverTheSecond) {
  // The same position has opposite meanings: the first button leaves in ConfirmLeave but closes in
  // Paused, so pressing both gives different answers.
  const struct {
    MenuState state;
    bool first, second;
    MenuAnswer answer;
  } cases[] = {
      {MenuState::ConfirmLeave, true, true, MenuAnswer::Leave},
      {MenuState::ConfirmLeave, false, true, MenuAnswer::Close},
      {MenuState::ConfirmLeave, false, false, MenuAnswer::None},
      {MenuState::Paused, true, true, MenuAnswer::Close},
      {MenuState::Paused, false, true, MenuAnswer::Leave},
      {MenuState::Paused, false, false, MenuAnswer::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hud::menu_answer(c.state, c.first, c.second), c.answer)
        << static_cast<int>(c.state) << c.first << c.second;
  }
}

TEST(Menu, ClicksOnTheDrawnButtonsAnswer) {
  ui::Signals seen;  // what the panel's buttons saw; these tests read the answers
  RecordingCanvas canvas{Size{1280, 800}};
  Input input;
  input.press(platform::MouseButton::Left);
  const float y = 160.0f + 74.0f;
  const struct {
    MenuState state;
    float top;
    MenuAnswer answer;
  } cases[] = {{MenuState::Paused, y + 70.0f, MenuAnswer::Close},
               {MenuState::Paused, y + 150.0f, MenuAnswer::Leave},
               {MenuState::ConfirmLeave, y + 80.0f, MenuAnswer::Leave},
               {MenuState::ConfirmLeave, y + 160.0f, MenuAnswer::Close}};
  for (const auto& c : cases) {
    input.mouse = {640.0f, c.top + 64.0f};  // the bottom edge counts
    EXPECT_EQ(hud::draw_menu(canvas, input, c.state, MatchKind::Practice, seen), c.answer);
  }
}

TEST(Menu, PracticeAndOnlineTexts) {
  ui::Signals seen;  // what the panel's buttons saw; these tests read the answers
  RecordingCanvas canvas{Size{1280, 800}};
  const Input input;
  hud::draw_menu(canvas, input, MenuState::Paused, MatchKind::Practice, seen);
  EXPECT_NE(canvas.find_text("Back to the menu"), nullptr);
  EXPECT_EQ(canvas.find_text("The match keeps going while you are here"), nullptr);
  const DrawOp* esc = canvas.find_text("Esc");
  ASSERT_NE(esc, nullptr);
  EXPECT_EQ(esc->points[0], (Point{640.0f - 200.0f + 310.0f, 234.0f + 338.0f}));
  EXPECT_TRUE(close(esc->color, palette::white));
  EXPECT_NE(canvas.find_text("W A S D"), nullptr);
  EXPECT_NE(canvas.find_text("Left click"), nullptr);
  // The list names the keys the player bound.
  canvas.reset_ops();
  Bindings keys;
  keys[Action::Up] = platform::Key::I;
  keys[Action::Left] = platform::Key::J;
  keys[Action::Down] = platform::Key::K;
  keys[Action::Right] = platform::Key::L;
  keys[Action::Fire] = platform::Key::Space;
  hud::draw_menu(canvas, input, MenuState::Paused, MatchKind::Practice, seen, keys);
  EXPECT_NE(canvas.find_text("I J K L"), nullptr);
  EXPECT_NE(canvas.find_text("Space"), nullptr);
  canvas.reset_ops();
  hud::draw_menu(canvas, input, MenuState::Paused, MatchKind::Online, seen);
  EXPECT_NE(canvas.find_text("Leave the match"), nullptr);
  EXPECT_NE(canvas.find_text("The match keeps going while you are here"), nullptr);
  canvas.reset_ops();
  hud::draw_menu(canvas, input, MenuState::ConfirmLeave, MatchKind::Practice, seen);
  EXPECT_NE(canvas.find_text("Leave practice?"), nullptr);
  EXPECT_EQ(canvas.find_text("Your team plays on a player short"), nullptr);
  canvas.reset_ops();
  hud::draw_menu(canvas, input, MenuState::ConfirmLeave, MatchKind::Online, seen);
  const DrawOp* title = canvas.find_text("Leave the match?");
  ASSERT_NE(title, nullptr);
  EXPECT_FLOAT_EQ(title->points[0].x, (1280.0f - canvas.measure_text("Leave the match?", 40)) / 2);
}

// The ratio is ready-made text that agrees with 3 kills over 2 deaths. The badge needs a streak of
// 3, so the default leaves it off.
StatRow row(std::string name, Relation relation, std::uint32_t streak = 0) {
  StatRow r;
  r.name = std::move(name);
  r.kd = "1.50";
  r.kills = 3;
  r.deaths = 2;
  r.assists = 1;
  r.best_streak = streak;
  r.streak_badge = streak >= 3;
  r.relation = relation;
  return r;
}

TEST(Results, OneGapBetweenTheTeamsAndTheButtonBelow) {
  ui::Signals seen;  // what the panel's buttons saw; these tests read the answers
  const std::vector<StatRow> rows = {row("me", Relation::Me),   row("a", Relation::Ally),
                                     row("b", Relation::Ally),  row("c", Relation::Ally),
                                     row("d", Relation::Enemy), row("e", Relation::Enemy),
                                     row("f", Relation::Enemy), row("g", Relation::Enemy)};
  const auto tops = hud::results_row_tops({1280, 800}, rows);
  ASSERT_EQ(tops.size(), 9u);
  for (std::size_t i = 1; i < tops.size(); ++i) {
    EXPECT_FLOAT_EQ(tops[i] - tops[i - 1], i == 4 ? 76.0f : 62.0f) << i;
  }
  RecordingCanvas canvas{Size{1280, 800}};
  const Input input;
  EXPECT_FALSE(hud::results_screen(canvas, input, "VICTORY", rows, seen));
  const DrawOp* button = canvas.find_text("Back to the room");
  ASSERT_NE(button, nullptr);
  EXPECT_FLOAT_EQ(button->points[0].y, tops.back() + 30.0f + 41.0f);
  EXPECT_TRUE(close(canvas.find_text("VICTORY")->color, palette::team_blue));
  EXPECT_TRUE(close(canvas.find_text("e")->color, palette::enemy_pink));
  EXPECT_TRUE(hud::results_row_tops({1280, 800}, {}).size() == 1);
}

TEST(Results, TheLocalRowNamesYouAndShowsItsStreak) {
  ui::Signals seen;  // what the panel's buttons saw; these tests read the answers
  const std::vector<StatRow> rows = {row("ann", Relation::Me, 5), row("bob", Relation::Enemy)};
  RecordingCanvas canvas{Size{1280, 800}};
  hud::results_screen(canvas, Input{}, "DEFEAT", rows, seen);
  const float top = 80.0f + 176.0f;
  const DrawOp* me = canvas.find_text("ann (you)");
  ASSERT_NE(me, nullptr);
  EXPECT_FLOAT_EQ(me->points[0].y, top + 26.88f);
  EXPECT_TRUE(close(me->color, palette::orange));
  const DrawOp* streak = canvas.find_text("5 KILL STREAK");
  ASSERT_NE(streak, nullptr);
  EXPECT_FLOAT_EQ(streak->points[0].y, top + 47.6f);
  EXPECT_EQ(streak->size, 18);
  EXPECT_FLOAT_EQ(canvas.find_text("bob")->points[0].y, top + 62.0f + 14.0f + 34.72f);
  EXPECT_TRUE(close(canvas.find_text("DEFEAT")->color, palette::alarm_red));
  EXPECT_NE(canvas.find_text("1.50"), nullptr);
}

TEST(Results, TableWidthAndEnter) {
  ui::Signals seen;  // what the panel's buttons saw; these tests read the answers
  for (const auto& [width, table] : {std::pair{800, 760.0f}, {1600, 860.0f}}) {
    RecordingCanvas canvas{Size{width, 900}};
    Input input;
    EXPECT_FALSE(hud::results_screen(canvas, input, "DRAW", {}, seen));
    const auto stripes = ops_where(canvas, [](const DrawOp& op) {
      return op.kind == OpKind::Rect && close(op.color, palette::amber);
    });
    ASSERT_FALSE(stripes.empty());
    EXPECT_EQ(stripes[0]->rect(),
              (Rect{(static_cast<float>(width) - table) / 2.0f, 90.0f, table, 10.0f}));
    input.press(platform::Key::Enter);
    EXPECT_TRUE(hud::results_screen(canvas, input, "DRAW", {}, seen));
  }
}

}  // namespace
}  // namespace tarvex::testing
