#include "client/ui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "client/platform/text_fit.hpp"

namespace tarvex::ui {

using platform::Color;

namespace {

constexpr Color kPrimary = platform::palette::orange;
constexpr Color kPrimaryHover{1.0f, 0.63f, 0.30f, 1.0f};
constexpr Color kPlain{0.13f, 0.14f, 0.17f, 1.0f};
constexpr Color kPlainHover{0.20f, 0.21f, 0.25f, 1.0f};
constexpr Color kBlack{0.0f, 0.0f, 0.0f, 1.0f};
constexpr Color kWhite = platform::palette::white;

float left_edge(const platform::Canvas& canvas) {
  return (static_cast<float>(canvas.screen_size().width) - kWidgetWidth) * 0.5f;
}

}  // namespace

bool button(platform::Canvas& canvas, const platform::Input& input, Signals& seen,
            std::string_view label, ButtonStyle style, float y) {
  const float x = left_edge(canvas);
  const platform::Point m = input.mouse;
  const bool hovered = x <= m.x && m.x <= x + kWidgetWidth && y <= m.y && m.y <= y + kWidgetHeight;
  const bool primary = style == ButtonStyle::Primary;
  const Color face =
      primary ? (hovered ? kPrimaryHover : kPrimary) : (hovered ? kPlainHover : kPlain);
  canvas.fill_rect({x, y, kWidgetWidth, kWidgetHeight}, face);
  const float width = canvas.measure_text(label, 30);
  canvas.text(label, {x + (kWidgetWidth - width) * 0.5f, y + 41.0f}, 30, primary ? kBlack : kWhite);
  const bool clicked = hovered && input.pressed(platform::MouseButton::Left);
  if (hovered) seen.hovered = platform::Point{x, y};
  seen.clicked = seen.clicked || clicked;
  return clicked;
}

bool button(platform::Canvas& canvas, const platform::Input& input, std::string_view label,
            ButtonStyle style, float y) {
  Signals unheard;
  return button(canvas, input, unheard, label, style, y);
}

namespace {
bool over(platform::Rect box, platform::Point m) {
  return box.x <= m.x && m.x <= box.x + box.w && box.y <= m.y && m.y <= box.y + box.h;
}
}  // namespace

bool value_button(platform::Canvas& canvas, const platform::Input& input, Signals& seen,
                  platform::Rect box, std::string_view label, bool marked, Color text_color) {
  const bool hovered = over(box, input.mouse);
  canvas.fill_rect(box, hovered ? kPlainHover : kPlain);
  if (marked) canvas.rect_outline(box, 3.0f, kPrimary);
  const int size = 24;
  const std::string shown = platform::fit_line(canvas, label, size, box.w - 32.0f);
  canvas.text(shown, {box.x + 16.0f, box.y + box.h * 0.5f + 8.5f}, size, text_color);
  const bool clicked = hovered && input.pressed(platform::MouseButton::Left);
  if (hovered) seen.hovered = platform::Point{box.x, box.y};
  seen.clicked = seen.clicked || clicked;
  return clicked;
}

std::optional<std::uint32_t> slider(platform::Canvas& canvas, const platform::Input& input,
                                    Signals& seen, platform::Rect box, std::uint32_t value,
                                    std::uint32_t most, bool& dragging) {
  const bool hovered = over(box, input.mouse);
  if (hovered) seen.hovered = platform::Point{box.x, box.y};
  if (hovered && input.pressed(platform::MouseButton::Left)) {
    dragging = true;
    seen.clicked = true;
  }
  std::optional<std::uint32_t> changed;
  if (dragging && most > 0 && box.w > 0.0f) {
    const float share = std::clamp((input.mouse.x - box.x) / box.w, 0.0f, 1.0f);
    const auto picked = static_cast<std::uint32_t>(std::lround(share * static_cast<float>(most)));
    if (picked != value) changed = value = picked;
  }
  // After the value: a quick click goes down and up within one frame and still sets it.
  if (!input.held(platform::MouseButton::Left)) dragging = false;
  const float shown =
      most > 0 ? static_cast<float>(std::min(value, most)) / static_cast<float>(most) : 0.0f;
  canvas.fill_rect(box, hovered || dragging ? kPlainHover : kPlain);
  canvas.fill_rect({box.x, box.y, box.w * shown, box.h}, kPrimary);
  const std::string number = std::to_string(value) + " %";
  const float width = canvas.measure_text(number, 24);
  canvas.text(number, {box.x + box.w - width - 12.0f, box.y + box.h * 0.5f + 8.5f}, 24, kWhite);
  return changed;
}

std::string_view caret(double time) {
  const double half_seconds = std::floor(time * 2.0);
  // Saturate like an integer conversion would; NaN counts as 0.
  long long k = 0;
  // Casting a double outside the integer's range is undefined, so both ends are caught first. The
  // maximum rounds up to 2^63 as a double, hence >= rather than >.
  if (half_seconds >= static_cast<double>(std::numeric_limits<long long>::max())) {
    k = std::numeric_limits<long long>::max();
  } else if (half_seconds <= static_cast<double>(std::numeric_limits<long long>::min())) {
    k = std::numeric_limits<long long>::min();
  } else if (!std::isnan(half_seconds)) {
    k = static_cast<long long>(half_seconds);
  }
  // Time 0.4 gives k = 0 and shows the caret; 0.7 gives 1 and a blank. A negative odd k leaves -1,
  // which is blank too.
  return k % 2 == 0 ? "_" : " ";
}

void text_box(platform::Canvas& canvas, std::string_view text, float y, double time) {
  const float x = left_edge(canvas);
  canvas.fill_rect({x, y, kWidgetWidth, kWidgetHeight}, kPlain);
  canvas.rect_outline({x, y, kWidgetWidth, kWidgetHeight}, 3.0f, kPrimary);
  std::string shown(text);
  shown += caret(time);
  canvas.text(shown, {x + 18.0f, y + 42.0f}, 32, kWhite);
}

}  // namespace tarvex::ui
