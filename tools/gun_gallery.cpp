// Renders every weapon drawing, the category templates, the scope and a stencil sample into one
// PNG through the game's own GL canvas, for a person to look at.
//
//   tarvex-gun-gallery [OUTPUT.png]
//
// Without an argument the picture goes to $TARVEX_ARTIFACTS/gun_gallery.png, or into the build
// folder when that variable is unset. Under a headless X server: xvfb-run -a -s "-screen 0
// 1920x1200x24" tarvex-gun-gallery
#include "client/platform/window.hpp"
#include "client/present/gun_art.hpp"
#include "client/present/stencil.hpp"
#include "core/content/builtin.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tarvex;
using platform::Color;
using platform::Point;
using platform::Rect;

constexpr int kColumns = 5;
constexpr float kCellW = 320.0f;
constexpr float kCellH = 150.0f;
constexpr float kStencilBand = 190.0f;

struct Exhibit {
  std::string label;
  gun_art::ShapeList shapes;
};

std::string output_path(int argc, char** argv) {
  if (argc > 1) return argv[1];
  if (const char* dir = std::getenv("TARVEX_ARTIFACTS"); dir != nullptr && *dir != '\0') {
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return (std::filesystem::path(dir) / "gun_gallery.png").string();
  }
  return std::string(TARVEX_BUILD_DIR) + "/gun_gallery.png";
}

std::vector<Exhibit> exhibits(const Arsenal& arsenal) {
  std::vector<Exhibit> out;
  for (const WeaponDef& w : arsenal.weapons) {
    out.push_back({w.name, gun_art::shapes_for(w.name, w.category)});
  }
  for (const Category c : {Category::Smg, Category::AssaultRifle, Category::Dmr, Category::Sniper,
                           Category::Shotgun, Category::Pistol, Category::Melee}) {
    out.push_back({fmt::format("template {}", name_of(c)), gun_art::generic(c)});
  }
  out.push_back({"scope (20, 80, 10, 12)", gun_art::scope(20, 80, 10, 12)});
  return out;
}

void draw_gallery(platform::Canvas& canvas, const std::vector<Exhibit>& items) {
  canvas.set_screen_camera();
  canvas.clear({0.13f, 0.19f, 0.29f, 1.0f});
  for (std::size_t i = 0; i < items.size(); ++i) {
    const float x = static_cast<float>(i % kColumns) * kCellW;
    const float y = static_cast<float>(i / kColumns) * kCellH;
    canvas.fill_rect({x + 4, y + 4, kCellW - 8, kCellH - 8}, platform::palette::panel);
    // The HUD's main weapon rectangle, 290 x 104 at a UI scale of 1.
    gun_art::draw_shapes(canvas, items[i].shapes, {x + 15, y + 10, 290, 104},
                         platform::palette::orange, 0.0f, 1.0f);
    canvas.text(items[i].label, {x + 14, y + kCellH - 14}, 16, platform::palette::silver);
  }

  const float rows = static_cast<float>((items.size() + kColumns - 1) / kColumns);
  const float top = rows * kCellH + 10;
  canvas.fill_rect({4, top, kCellW * kColumns - 8, kStencilBand - 14}, platform::palette::panel);
  float x = 24;
  const std::array<std::pair<const char*, float>, 4> samples{
      {{"0123456789", 50}, {"12:05", 28}, {"30/30", 40}, {"76", 26}}};
  for (const auto& [text, h] : samples) {
    stencil::draw(canvas, text, platform::palette::ink, {x + h / 14, top + 20 + h / 14}, h);
    stencil::draw(canvas, text, platform::palette::white, {x, top + 20}, h);
    x += stencil::width(text, h) + 40;
  }
  stencil::draw(canvas, "0:30", platform::palette::amber, {24, top + 90}, 28);
  stencil::draw(canvas, "7", platform::palette::alarm_red, {120, top + 90}, 50);
  stencil::draw(canvas, "/30", platform::palette::silver, {170, top + 118}, 20);
  stencil::draw(canvas, "5/15", platform::palette::white, {260, top + 100}, 16);

  // A swap in flight and the small next-weapon preview, as the weapon panel shows them.
  gun_art::draw(canvas, "AKM", Category::AssaultRifle, {560, top + 60, 290, 104},
                platform::palette::orange, 0.5f * 0.36f, 0.4f);
  gun_art::draw(canvas, "M416", Category::AssaultRifle, {720, top + 40, 290, 104},
                platform::palette::orange, -0.35f * 0.2f, 0.72f);
  gun_art::draw(canvas, "Kar98k", Category::Sniper, {1100, top + 110, 100, 40},
                platform::palette::slate, 0.0f, 1.0f);
  canvas.text("NEXT", {1100, top + 100}, 15, platform::palette::silver);
  gun_art::draw(canvas, "Pan", Category::Melee, {1260, top + 110, 100, 40},
                platform::palette::slate, 0.0f, 1.0f);
}

}  // namespace

int main(int argc, char** argv) {
  const auto arsenal = builtin::weapons();
  if (!arsenal) {
    std::fprintf(stderr, "%s\n", arsenal.error().c_str());
    return 1;
  }
  const auto items = exhibits(*arsenal);
  const int rows = static_cast<int>((items.size() + kColumns - 1) / kColumns);
  const platform::Size size{static_cast<int>(kCellW) * kColumns,
                            rows * static_cast<int>(kCellH) + static_cast<int>(kStencilBand)};
  auto window = platform::Window::open({"Tarvex gun gallery", size, 4, platform::Resizable::No});
  if (!window) {
    std::fprintf(stderr, "%s\n", window.error().c_str());
    return 1;
  }
  platform::Image image;
  // The first frame may come before the window is mapped; the second is the one kept.
  for (int frame = 0; frame < 2; ++frame) {
    window->begin_frame();
    draw_gallery(window->canvas(), items);
    image = window->capture();
    window->present();
  }
  const std::string path = output_path(argc, argv);
  if (auto written = platform::write_png(image, path); !written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  std::printf("wrote %s (%d x %d, %s)\n", path.c_str(), image.size.width, image.size.height,
              window->info().renderer.c_str());
  return 0;
}
