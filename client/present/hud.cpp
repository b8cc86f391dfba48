#include "client/present/hud.hpp"
#include "client/present/menu.hpp"

#include "client/platform/text_fit.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

namespace tarvex::hud {

using platform::Canvas;
using platform::Color;
using platform::Point;
using platform::Rect;
using platform::Size;
namespace palette = platform::palette;

float ui_scale(Size screen) {
  const float by_width = static_cast<float>(screen.width) / 1600.0f;
  const float by_height = static_cast<float>(screen.height) / 1080.0f;
  // A not-a-number width ratio would pass through both min and clamp, hence the check that
  // follows. A 1280 by 720 window gives min(0.8, 0.667) = 0.667.
  const float m = std::isnan(by_height) ? by_width : std::min(by_width, by_height);
  if (std::isnan(m)) return 0.5f;
  return std::clamp(m, 0.5f, 1.6f);
}

int font_px(float length) {
  if (!(length > 0.0f)) return 0;  // negative and not-a-number alike
  // Tested before rounding, because lround has no dependable result for a value its type can't
  // hold, infinity included.
  if (length >= 65535.0f) return 65535;
  return static_cast<int>(std::lround(length));
}

void shadow_text(Canvas& canvas, std::string_view text, Point at, int size, Color color) {
  const float d = std::max(static_cast<float>(size) / 14.0f, 1.0f);
  canvas.text(text, {at.x + d, at.y + d}, size, palette::ink);
  canvas.text(text, at, size, color);
}

void slanted_panel(Canvas& canvas, Rect r, float k, Color color) {
  // The slant is taken out of the width, so both edges are w - |k| long and the shape stays within
  // r while |k| is at most w. With x = 0, w = 100 and k = 20 the top runs 20..100 and the bottom
  // 0..80; k = -20 swaps the two.
  const float top_left = r.x + std::max(k, 0.0f);
  const float top_right = r.x + r.w + std::min(k, 0.0f);
  const float bottom_left = r.x + std::max(-k, 0.0f);
  const float bottom_right = r.x + r.w - std::max(k, 0.0f);
  const Point a{top_left, r.y};
  const Point b{top_right, r.y};
  const Point c{bottom_right, r.y + r.h};
  const Point d{bottom_left, r.y + r.h};
  canvas.fill_triangle(a, b, c, color);
  canvas.fill_triangle(a, c, d, color);
}

void pan_glyph(Canvas& canvas, Point centre, float radius, Handle handle, Color color) {
  canvas.fill_circle(centre, radius, color);
  // The bar overlaps the disc so they join without a gap: Left spans 2.2 to 0.4 radii left of the
  // centre, Right runs from the centre to 1.8 radii right.
  const float left = handle == Handle::Left ? centre.x - 2.2f * radius : centre.x;
  canvas.fill_rect({left, centre.y - 0.22f * radius, 1.8f * radius, 0.44f * radius}, color);
}

void hazard_stripes(Canvas& canvas, Rect r) {
  canvas.fill_rect(r, palette::amber);
  // A band too thin (or not a number) would never advance; a band too long for any screen
  // would only burn time.
  if (!platform::finite(r) || !(r.h > 0.0f)) return;
  constexpr int kMaxStripes = 4096;
  float f = r.x + r.h * 0.5f;
  // Each slot is two band heights wide and its stripe covers half of it, leaving amber between. A
  // band 100 by 10 at x = 0 gets stripes at 5, 25, 45 and 65; the next would end at 105 and is
  // dropped.
  for (int i = 0; i < kMaxStripes && r.x + r.w >= f + 2.0f * r.h; ++i) {
    slanted_panel(canvas, {f, r.y, 2.0f * r.h, r.h}, r.h, palette::ink);
    f += 2.0f * r.h;
  }
}

Rect pause_button(Size screen) {
  const float s = ui_scale(screen);
  // Measured from the right edge in units of s, this square ends at 86 and the leave button starts
  // at 74, so the gap is 12.
  return {static_cast<float>(screen.width) - 138.0f * s, 22.0f * s, 52.0f * s, 52.0f * s};
}

Rect leave_button(Size screen) {
  const float s = ui_scale(screen);
  return {static_cast<float>(screen.width) - 74.0f * s, 22.0f * s, 52.0f * s, 52.0f * s};
}

bool inside(Rect r, Point p) {
  return p.x >= r.x && p.x <= r.x + r.w && p.y >= r.y && p.y <= r.y + r.h;
}

std::optional<TopButton> top_button_clicked(Size screen, const platform::Input& input) {
  if (!input.pressed(platform::MouseButton::Left)) return std::nullopt;
  if (inside(pause_button(screen), input.mouse)) return TopButton::Pause;
  if (inside(leave_button(screen), input.mouse)) return TopButton::Leave;
  return std::nullopt;
}

void track_swap(GunSwap& swap, std::string_view weapon, Category category, double now) {
  // An unchanged weapon returns here, so calling this every frame doesn't restart a running
  // animation.
  if (swap.current && swap.current->name == weapon && swap.current->category == category) return;
  // A moved-from optional still holds a value, so current has to be assigned next. The first
  // weapon leaves previous empty; a change in mid-swap drops the older previous and restarts the
  // animation.
  swap.previous = std::move(swap.current);
  swap.current = ShownWeapon{std::string(weapon), category};
  swap.started = static_cast<float>(now);
}

namespace {

void draw_button_glyph(Canvas& canvas, Rect b, bool leave, Color glyph) {
  const float u = b.w / 10.0f;
  const Point c{b.x + b.w * 0.5f, b.y + b.h * 0.5f};
  if (!leave) {
    canvas.fill_rect({c.x - 2.2f * u, c.y - 2.5f * u, 1.5f * u, 5.0f * u}, glyph);
    canvas.fill_rect({c.x + 0.7f * u, c.y - 2.5f * u, 1.5f * u, 5.0f * u}, glyph);
    return;
  }
  canvas.fill_rect({c.x - 3.0f * u, c.y - 3.0f * u, 3.4f * u, 0.8f * u}, glyph);
  canvas.fill_rect({c.x - 3.0f * u, c.y + 2.2f * u, 3.4f * u, 0.8f * u}, glyph);
  canvas.fill_rect({c.x - 3.0f * u, c.y - 3.0f * u, 0.8f * u, 6.0f * u}, glyph);
  canvas.fill_rect({c.x - 1.2f * u, c.y - 0.45f * u, 3.0f * u, 0.9f * u}, glyph);
  canvas.fill_triangle({c.x + 3.4f * u, c.y}, {c.x + 1.6f * u, c.y - 1.7f * u},
                       {c.x + 1.6f * u, c.y + 1.7f * u}, glyph);
}

void centred_shadow_text(Canvas& canvas, std::string_view text, float centre_x, float baseline,
                         int size, Color color) {
  const float w = canvas.measure_text(text, size);
  shadow_text(canvas, text, {centre_x - w * 0.5f, baseline}, size, color);
}

}  // namespace

void draw_top_buttons(Canvas& canvas, Point mouse, float s) {
  const Size screen = canvas.screen_size();
  const Rect buttons[2] = {pause_button(screen), leave_button(screen)};
  const std::string_view labels[2] = {"PAUSE", "EXIT"};
  for (int i = 0; i < 2; ++i) {
    const Rect& b = buttons[i];
    const bool hovered = inside(b, mouse);
    canvas.fill_rect(b, hovered ? palette::amber : palette::panel);
    // Index 1 is the leave button, so the rectangles and labels must keep the same order.
    draw_button_glyph(canvas, b, i == 1, hovered ? palette::ink : palette::white);
    centred_shadow_text(canvas, labels[i], b.x + b.w * 0.5f, b.y + b.h + 18.0f * s,
                        font_px(14.0f * s), palette::silver);
  }
}

Rect settings_button(Size screen) {
  return leave_button(screen);
}

Rect panel_settings_button(Size screen) {
  // Beside the panel's title, clear of the hazard band at its top.
  const Rect panel = menu_panel(screen, MenuState::Paused);
  return {panel.x + panel.w - 68.0f, panel.y + 24.0f, 52.0f, 52.0f};
}

void draw_settings_button(Canvas& canvas, Rect b, Point mouse) {
  const bool hovered = inside(b, mouse);
  canvas.fill_rect(b, hovered ? palette::amber : palette::panel);
  // Three sliders, as a mixing desk's: the settings are levels and choices.
  const Color glyph = hovered ? palette::ink : palette::white;
  const float u = b.w / 10.0f;
  const float knobs[3] = {0.35f, 0.7f, 0.5f};
  for (int i = 0; i < 3; ++i) {
    const float y = b.y + (2.8f + 2.2f * static_cast<float>(i)) * u;
    canvas.fill_rect({b.x + 2.0f * u, y - 0.3f * u, 6.0f * u, 0.6f * u}, glyph);
    canvas.fill_rect(
        {b.x + (2.0f + 6.0f * knobs[i]) * u - 0.6f * u, y - 0.9f * u, 1.2f * u, 1.8f * u}, glyph);
  }
  const float s = b.w / 52.0f;
  centred_shadow_text(canvas, "SETTINGS", b.x + b.w * 0.5f, b.y + b.h + 18.0f * s,
                      font_px(14.0f * s), palette::silver);
}

Color ping_color(std::uint32_t ms) {
  // The limits are inclusive and repeated in ping_bars_lit, so change both together: 60 ms is
  // green with four bars, 61 ms amber with three.
  if (ms <= 60) return {0.4f, 0.9f, 0.45f, 1.0f};
  if (ms <= 120) return palette::amber;
  if (ms <= 200) return {1.0f, 0.55f, 0.2f, 1.0f};
  return palette::alarm_red;
}

int ping_bars_lit(std::uint32_t ms) {
  if (ms <= 60) return 4;
  if (ms <= 120) return 3;
  if (ms <= 200) return 2;
  return 1;
}

void draw_ping(Canvas& canvas, std::uint32_t ping_ms, float s) {
  const Size screen = canvas.screen_size();
  const float x = (static_cast<float>(screen.width) - 130.0f * s) * 0.5f;
  const float top = static_cast<float>(screen.height) - 43.2f * s;
  slanted_panel(canvas, {x, top, 130.0f * s, 30.0f * s}, 8.0f * s, palette::panel);
  const Color quality = ping_color(ping_ms);
  const int lit = ping_bars_lit(ping_ms);
  const float offsets[4] = {16.0f, 22.0f, 28.0f, 34.0f};
  const float heights[4] = {4.0f, 7.5f, 11.0f, 14.5f};
  for (int i = 0; i < 4; ++i) {
    const float h = heights[i] * s;
    canvas.fill_rect({x + offsets[i] * s, top + 22.0f * s - h, 4.0f * s, h},
                     i < lit ? quality : palette::slate);
  }
  canvas.text(fmt::format("{} ms", ping_ms), {x + 48.0f * s, top + 29.0f * s}, font_px(18.0f * s),
              palette::white);
}

void draw(Canvas& canvas, const Scene& scene, const Effects& effects, GunSwap& swap,
          const DrawFrame& frame) {
  // Has to come first, since the parts place everything in window pixels.
  canvas.set_screen_camera();
  const Size screen = canvas.screen_size();
  const float s = ui_scale(screen);
  draw_minimap(canvas, scene, s);
  draw_match_banner(canvas, scene, s);
  draw_top_buttons(canvas, frame.mouse, s);
  draw_feed(canvas, scene, s);
  draw_health(canvas, scene, s);
  draw_weapon_panel(canvas, scene, effects, swap, frame.now, s);
  if (scene.ping_ms) draw_ping(canvas, *scene.ping_ms, s);
  const float centre = static_cast<float>(screen.width) * 0.5f;
  const float line = 0.24f * static_cast<float>(screen.height);
  // Both may carry a server's text (a weapon's name): they keep inside the window.
  const float across = static_cast<float>(screen.width) - 64.0f * s;
  if (effects.banner) {
    const int px = font_px(46.0f * s);
    // The text is fitted at the size it is drawn in; another size would make the width limit
    // wrong.
    centred_shadow_text(canvas, platform::fit_line(canvas, *effects.banner, px, across), centre,
                        line, px, palette::amber);
  }
  if (scene.message) {
    const int px = font_px(30.0f * s);
    centred_shadow_text(canvas, platform::fit_line(canvas, *scene.message, px, across), centre,
                        line + 50.0f * s, px, palette::white);
  }
}

}  // namespace tarvex::hud
