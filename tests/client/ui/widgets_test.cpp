#include <cmath>

#include <gtest/gtest.h>

#include "client/platform/recording_canvas.hpp"
#include "client/ui/controls.hpp"
#include "client/ui/text_input.hpp"
#include "client/ui/widgets.hpp"

namespace tarvex {
namespace {

using platform::Key;
using platform::MouseButton;
using platform::OpKind;

// A and D are both down and cancel, which leaves W alone: the axis is (0, 1).
TEST(Controls, KeysBecomeTheFramesControls) {
  platform::Input input;
  input.press(Key::A);
  input.press(Key::D);
  input.press(Key::W);
  input.press(Key::RightShift);
  input.press(MouseButton::Left);
  input.press(Key::R);
  const InputState c = read_controls(input, {3.5f, -2.25f});
  EXPECT_EQ(c.move_axis, (Vec2{0.0f, 1.0f}));
  EXPECT_TRUE(c.sprint);
  EXPECT_EQ(c.aim_at, (Vec2{3.5f, -2.25f}));
  EXPECT_TRUE(c.fire_held);
  EXPECT_TRUE(c.fire_pressed);
  EXPECT_TRUE(c.reload);

  // The new frame drops the press edges but keeps what is held. R and the left button are still
  // down, yet only fire_held stays true.
  input.next_frame();
  input.release(Key::A);
  input.press(Key::S);
  const InputState held = read_controls(input, {});
  EXPECT_EQ(held.move_axis, (Vec2{1.0f, 0.0f}));  // W and S cancel, D alone: not normalised
  EXPECT_TRUE(held.fire_held);
  EXPECT_FALSE(held.fire_pressed);
  EXPECT_FALSE(held.reload);

  // Suppressing keeps the aim point and clears movement, sprint, fire and reload.
  const InputState quiet = suppressed(c);
  EXPECT_EQ(quiet, (InputState{{}, false, c.aim_at, false, false, false}));
}

TEST(Controls, BindingsChooseTheKeys) {
  Bindings bindings;
  bindings[Action::Up] = Key::I;
  bindings[Action::Reload] = Key::I;  // one key for two actions does both
  bindings[Action::Fire] = Key::Space;
  bindings[Action::Sprint] = Key::RightCtrl;
  bindings[Action::Pause] = Key::P;
  platform::Input input;
  input.press(Key::W);
  input.press(MouseButton::Left);
  EXPECT_EQ(read_controls(input, {}, bindings), (InputState{})) << "the default keys still counted";

  input.press(Key::I);
  input.press(Key::Space);
  input.press(Key::LeftCtrl);  // the other side's Ctrl
  const InputState c = read_controls(input, {}, bindings);
  EXPECT_EQ(c.move_axis, (Vec2{0.0f, 1.0f}));
  EXPECT_TRUE(c.reload);
  EXPECT_TRUE(c.fire_pressed && c.fire_held);
  EXPECT_TRUE(c.sprint);

  // Escape pauses whatever the pause key is; the bound one does too.
  for (const Key key : {Key::Escape, Key::P}) {
    platform::Input one;
    one.press(key);
    EXPECT_TRUE(pause_pressed(one, bindings)) << static_cast<int>(key);
  }
  EXPECT_FALSE(pause_pressed(input, bindings));
  EXPECT_EQ(hint_name(Key::RightCtrl), "Ctrl");
}

TEST(TextInput, UserNamesAndRoomCodes) {
  std::string name;
  // The hyphen and the accented letter are dropped, while the underscore and the digit are kept.
  for (char32_t c : {U'a', U'b', U'-', U'c', U'_', U'9', U'\u00e9'})
    text_input::type_char(name, c, 16);
  EXPECT_EQ(name, "abc_9");
  name = "abcdefghijklmnop";
  // The name already has 16 characters, the limit passed in, so the q is refused.
  text_input::type_char(name, U'q', 16);
  EXPECT_EQ(name, "abcdefghijklmnop");
  std::string accented = "x\xC3\xA9";  // a whole UTF-8 character goes at once
  text_input::type_char(accented, text_input::kBackspace, 16);
  EXPECT_EQ(accented, "x");
  std::string empty;
  text_input::type_char(empty, text_input::kBackspace, 16);
  text_input::type_code_char(empty, text_input::kBackspace);
  EXPECT_EQ(empty, "");

  std::string code;
  // Letters go in as capitals and the space is skipped. The sixth character fills the code, so the
  // final 3 is refused.
  for (char32_t c : {U'a', U'b', U' ', U'c', U'1', U'2', U'd', U'3'})
    text_input::type_code_char(code, c);
  EXPECT_EQ(code, "ABC12D");
  text_input::type_code_char(code, text_input::kBackspace);
  text_input::type_code_char(code, U'z');
  EXPECT_EQ(code, "ABC12Z");
}

TEST(Widgets, ButtonHoverEdgesAndClicks) {
  platform::RecordingCanvas canvas({1280, 800});
  platform::Input input;
  const float x = (1280.0f - 420.0f) * 0.5f;
  struct Case {
    platform::Point mouse;
    bool pressed;
    bool clicked;
    platform::Color face;
  };
  const platform::Color primary{0.97f, 0.52f, 0.16f, 1.0f};
  const platform::Color hover{1.0f, 0.63f, 0.30f, 1.0f};
  for (const Case& c :
       {Case{{x + 420.0f, 164.0f}, true, true, hover},  // bottom-right edge
        Case{{x - 0.5f, 120.0f}, true, false, primary}, Case{{x, 100.0f}, false, false, hover}}) {
    canvas.reset_ops();
    input = {};
    input.mouse = c.mouse;
    if (c.pressed) input.press(MouseButton::Left);
    ui::Signals seen;
    EXPECT_EQ(ui::button(canvas, input, seen, "Start", ui::ButtonStyle::Primary, 100.0f),
              c.clicked);
    const auto rects = canvas.of_kind(OpKind::Rect);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0]->rect(), (platform::Rect{x, 100.0f, 420.0f, 64.0f}));
    EXPECT_EQ(rects[0]->color, c.face);
    const auto* label = canvas.find_text("Start");
    ASSERT_NE(label, nullptr);
    EXPECT_FLOAT_EQ(label->points[0].x, x + (420.0f - canvas.measure_text("Start", 30)) * 0.5f);
    EXPECT_FLOAT_EQ(label->points[0].y, 141.0f);
    EXPECT_EQ(label->color, (platform::Color{0.0f, 0.0f, 0.0f, 1.0f}));
    // What the app makes heard: the button under the pointer and the click.
    EXPECT_EQ(seen.hovered.has_value(), c.face == hover);
    EXPECT_EQ(seen.clicked, c.clicked);
  }
}

TEST(Widgets, TextBoxCaretBlinks) {
  EXPECT_EQ(ui::caret(0.25), "_");
  EXPECT_EQ(ui::caret(0.75), " ");
  EXPECT_EQ(ui::caret(1e300), " ");  // saturates to the largest whole number, which is odd
  EXPECT_EQ(ui::caret(std::nan("")), "_");
  platform::RecordingCanvas canvas({1000, 600});
  ui::text_box(canvas, "abc", 50.0f, 0.25);
  const auto* text = canvas.find_text("abc_");
  ASSERT_NE(text, nullptr);
  // The left edge 290 is (1000 - 420) / 2, and the text starts 18 further in.
  EXPECT_EQ(text->points[0], (platform::Point{290.0f + 18.0f, 92.0f}));
  EXPECT_EQ(text->size, 32);
  EXPECT_EQ(canvas.count(OpKind::RectOutline), 1u);
}

}  // namespace
}  // namespace tarvex
