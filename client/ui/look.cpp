#include "client/ui/look.hpp"

namespace tarvex::look {

void begin_menu_screen(platform::Canvas& canvas) {
  canvas.set_screen_camera();
  canvas.use_material(std::nullopt);
  canvas.clear(kBackground);
}

void title(platform::Canvas& canvas, float y) {
  constexpr int kSize = 96;
  const float first = canvas.measure_text("TAR", kSize);
  const float second = canvas.measure_text("VEX", kSize);
  const float x = (width(canvas) - (first + second)) / 2;
  canvas.text("TAR", {x, y}, kSize, kWhite);
  canvas.text("VEX", {x + first, y}, kSize, kOrange);
}

void centred(platform::Canvas& canvas, std::string_view text, float y, int size,
             platform::Color color) {
  canvas.text(text, {(width(canvas) - canvas.measure_text(text, size)) / 2, y}, size, color);
}

void centred_on(platform::Canvas& canvas, std::string_view text, float centre_x, float y,
                int size, platform::Color color) {
  canvas.text(text, {centre_x - canvas.measure_text(text, size) / 2, y}, size, color);
}

}  // namespace tarvex::look
