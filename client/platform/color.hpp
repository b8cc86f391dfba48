// Colours as red, green, blue, alpha in 0..1, and the screen palette shared by the HUD and menus.
#pragma once

namespace tarvex::platform {

struct Color {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 1.0f;

  constexpr Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
  friend constexpr bool operator==(const Color&, const Color&) = default;
};

namespace palette {
inline constexpr Color white{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Color ink{0.05f, 0.055f, 0.07f, 1.0f};
inline constexpr Color panel{0.05f, 0.055f, 0.07f, 0.82f};
inline constexpr Color amber{0.98f, 0.78f, 0.18f, 1.0f};
inline constexpr Color orange{0.97f, 0.52f, 0.16f, 1.0f};
inline constexpr Color ally_blue{0.35f, 0.72f, 0.98f, 1.0f};
inline constexpr Color team_blue{0.33f, 0.62f, 0.98f, 1.0f};
inline constexpr Color enemy_pink{1.0f, 0.45f, 0.45f, 1.0f};
inline constexpr Color slate{0.27f, 0.28f, 0.32f, 1.0f};
inline constexpr Color silver{0.66f, 0.67f, 0.71f, 1.0f};
inline constexpr Color alarm_red{0.93f, 0.3f, 0.32f, 1.0f};
// The menu screens' background.
inline constexpr Color menu_background{0.06f, 0.07f, 0.09f, 1.0f};
}  // namespace palette

}  // namespace tarvex::platform
