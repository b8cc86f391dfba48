/*
 * Draws the menu screens' shared pieces straight onto the canvas, working out positions from the
 * window size at each call. Single lines all go through centred_on, which shortens them if given a
 * limit; wrapped splits its text first, then hands over each line.
 */
#include "client/ui/look.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "client/platform/text_fit.hpp"

namespace tarvex::look {

void begin_menu_screen(platform::Canvas& canvas) {
  canvas.set_screen_camera();
  canvas.use_material(std::nullopt);
  canvas.clear(kBackground);
}

void title(platform::Canvas& canvas, float y) {
  constexpr int kSize = 96;
  // The halves are measured apart because they differ in colour; the second starts where the first
  // one's width ends.
  const float first = canvas.measure_text("TAR", kSize);
  const float second = canvas.measure_text("VEX", kSize);
  const float x = (width(canvas) - (first + second)) / 2;
  canvas.text("TAR", {x, y}, kSize, kWhite);
  canvas.text("VEX", {x + first, y}, kSize, kOrange);
}

namespace {

constexpr float kMargin = 32.0f;    // kept clear on either side of the window
constexpr float kLongest = 960.0f;  // a wrapped line any longer is hard to follow
constexpr std::size_t kMostLines = 4;

}  // namespace

float room_across(const platform::Canvas& canvas) {
  // The 960 limit takes over once the window is wider than 1024 pixels.
  return std::min(width(canvas) - 2 * kMargin, kLongest);
}

void centred(platform::Canvas& canvas, std::string_view text, float y, int size,
             platform::Color color) {
  centred_on(canvas, text, width(canvas) / 2, y, size, color, width(canvas) - 2 * kMargin);
}

void centred_on(platform::Canvas& canvas, std::string_view text, float centre_x, float y, int size,
                platform::Color color, float max_width) {
  // Declared outside the branch because text may view it until the drawing below is done.
  std::string fitted;
  if (max_width < std::numeric_limits<float>::infinity()) {
    fitted = platform::fit_line(canvas, text, size, max_width);
    text = fitted;
  }
  canvas.text(text, {centre_x - canvas.measure_text(text, size) / 2, y}, size, color);
}

void wrapped(platform::Canvas& canvas, std::string_view text, float y, int size,
             platform::Color color) {
  const float step = std::round(1.25f * static_cast<float>(size));
  // The lowest baseline that keeps the letters' descent inside the window.
  const float lowest = height(canvas) - 0.3f * static_cast<float>(size) - 4.0f;
  y = std::min(y, lowest);
  // Whole steps that fit under the first line: with size 20 in a window 720 tall, step is 25 and
  // lowest 710, so y = 650 leaves 2 more lines, 3 in all.
  const auto below = static_cast<std::size_t>(std::max((lowest - y) / step, 0.0f));
  const std::size_t most = std::min(kMostLines, below + 1);
  const auto lines = platform::fit_lines(canvas, text, size, room_across(canvas), most);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    centred_on(canvas, lines[i], width(canvas) / 2, y + step * static_cast<float>(i), size, color);
  }
}

}  // namespace tarvex::look
