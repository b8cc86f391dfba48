// The match HUD: the screen-space layer drawn over the world at the end of every match frame
// (minimap, match banner, pause and leave buttons, kill feed, health, weapon panel, connection
// quality, notices), plus the drawing helpers the pause menu and results screen share with it.
//
// Every HUD length is a multiple of the UI scale, so the layout keeps its proportions from a
// small laptop window to a 4K screen.
#pragma once

#include "client/match/effects.hpp"
#include "client/match/scene.hpp"
#include "client/platform/canvas.hpp"
#include "client/platform/color.hpp"
#include "client/platform/geometry.hpp"
#include "client/platform/input.hpp"
#include "core/content/weapons.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tarvex {

// What the frame loop knows about the current frame that drawing needs besides the scene.
struct DrawFrame {
  double now = 0.0;       // the frame clock, seconds since start
  float dt = 0.0f;        // the last frame's duration, seconds
  platform::Point mouse;  // drawing-surface pixels
};

struct ShownWeapon {
  std::string name;
  Category category = Category::Smg;
  friend bool operator==(const ShownWeapon&, const ShownWeapon&) = default;
};

// The weapon panel's swap animation; lives in the renderer so it survives between frames and
// is never cleared between matches.
struct GunSwap {
  std::optional<ShownWeapon> current;
  std::optional<ShownWeapon> previous;
  float started = 0.0f;  // frame clock of the last change
};

namespace hud {

inline constexpr float kSwapSeconds = 0.45f;

// clamp(min(W / 1600, H / 1080), 0.5, 1.6); the width alone when the height ratio is not a number.
float ui_scale(platform::Size screen);
// A length as a font size: rounded half away from zero, limited to 0..65535.
int font_px(float length);

// Text in ink offset by max(size / 14, 1) pixels right and down, then in its colour.
void shadow_text(platform::Canvas& canvas, std::string_view text, platform::Point baseline_left,
                 int size, platform::Color color);
// The parallelogram spanning x..x+w and y..y+h whose top edge is the bottom edge moved by k.
void slanted_panel(platform::Canvas& canvas, platform::Rect r, float k, platform::Color color);
enum class Handle : unsigned char { Left, Right };
void pan_glyph(platform::Canvas& canvas, platform::Point centre, float radius, Handle handle,
               platform::Color color);
// Amber band with ink stripes; stripes that would not fit whole are left out.
void hazard_stripes(platform::Canvas& canvas, platform::Rect r);

// The two squares at the top right, in screen pixels.
platform::Rect pause_button(platform::Size screen);
platform::Rect leave_button(platform::Size screen);
bool inside(platform::Rect r, platform::Point p);  // edges included

// The "Settings" button: at the top right of the menu screens, where a match has its exit
// button, and in the pause panel's top-right corner. Drawn as the top buttons are.
platform::Rect settings_button(platform::Size screen);
platform::Rect panel_settings_button(platform::Size screen);
void draw_settings_button(platform::Canvas& canvas, platform::Rect button, platform::Point mouse);

enum class TopButton : unsigned char { Pause, Leave };
// The top button the left mouse button went down on this frame, if any.
std::optional<TopButton> top_button_clicked(platform::Size screen, const platform::Input& input);

// Records a weapon change and starts the swap animation when the shown weapon differs.
void track_swap(GunSwap& swap, std::string_view weapon, Category category, double now);

// The whole HUD, in screen space; leaves the screen camera set.
void draw(platform::Canvas& canvas, const Scene& scene, const Effects& effects, GunSwap& swap,
          const DrawFrame& frame);

// The parts of the HUD, in the order `draw` calls them; `s` is the UI scale.
void draw_minimap(platform::Canvas& canvas, const Scene& scene, float s);
void draw_match_banner(platform::Canvas& canvas, const Scene& scene, float s);
void draw_top_buttons(platform::Canvas& canvas, platform::Point mouse, float s);
void draw_feed(platform::Canvas& canvas, const Scene& scene, float s);
void draw_health(platform::Canvas& canvas, const Scene& scene, float s);
void draw_weapon_panel(platform::Canvas& canvas, const Scene& scene, const Effects& effects,
                       GunSwap& swap, double now, float s);
void draw_ping(platform::Canvas& canvas, std::uint32_t ping_ms, float s);

// The match clock as shown: whole seconds rounded up, negative as 0, "m:ss", at most 99:59.
std::string format_time_left(float seconds);
// The health and ping colours.
platform::Color health_color(float h);
platform::Color ping_color(std::uint32_t ms);
int ping_bars_lit(std::uint32_t ms);

}  // namespace hud
}  // namespace tarvex
