// The HUD's kill feed (top right), health block (bottom left) and weapon panel (bottom right).
#include "client/platform/text_fit.hpp"
#include "client/present/gun_art.hpp"
#include "client/present/hud.hpp"
#include "client/present/stencil.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarvex::hud {

using platform::Canvas;
using platform::Color;
using platform::Point;
using platform::Rect;
namespace palette = platform::palette;

namespace {

// clamp(v, 0, 1) with not-a-number as 0, so one bad value cannot spread through a layout.
float unit(float v) {
  // A not-a-number fails this comparison and so takes the zero branch, which a plain clamp does
  // not promise.
  return v > 0.0f ? std::min(v, 1.0f) : 0.0f;
}

// Enemy breaks out to the last return, which also catches a value outside the enum, so every path
// yields a colour.
Color relation_color(Relation relation) {
  switch (relation) {
    case Relation::Me:
      return palette::orange;
    case Relation::Ally:
      return palette::ally_blue;
    case Relation::Enemy:
      break;
  }
  return palette::enemy_pink;
}

// The ink copy goes down first, offset right and down by a fourteenth of the height, so the
// coloured copy covers it where they overlap. The offset never drops below one pixel: a height of
// 26 gives about 1.86, a height of 10 gives 1.
void stencil_shadowed(Canvas& canvas, std::string_view text, Color color, Point top_left,
                      float height) {
  const float d = std::max(height / 14.0f, 1.0f);
  stencil::draw(canvas, text, palette::ink, {top_left.x + d, top_left.y + d}, height);
  stencil::draw(canvas, text, color, top_left, height);
}

// Only the ASCII letters a to z change. Bytes of a multi-byte UTF-8 character lie outside that
// range and pass through intact, and the length stays the same.
std::string capitals(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

}  // namespace

// Rows are anchored to the right edge and grow leftwards with the names, so each row is measured
// in full before any of it is drawn.
void draw_feed(Canvas& canvas, const Scene& scene, float s) {
  const float right = static_cast<float>(canvas.screen_size().width) - 22.0f * s;
  const int px = font_px(19.0f * s);
  const std::size_t lines = std::min<std::size_t>(scene.feed.size(), 4);
  // Names come from the server: each keeps to a fifth of the window at most.
  const float name_room =
      std::min(260.0f * s, 0.2f * static_cast<float>(canvas.screen_size().width));
  for (std::size_t i = 0; i < lines; ++i) {
    // Indexing from the back puts the last entry of the feed in the top row and drops the oldest
    // positions once there are more than four.
    const FeedLine& entry = scene.feed[scene.feed.size() - 1 - i];
    // The names are shortened before they are measured, since the panel's width and the victim's
    // position both follow from the shortened text.
    const FeedLine line{platform::fit_line(canvas, entry.killer, px, name_room),
                        platform::fit_line(canvas, entry.victim, px, name_room),
                        entry.killer_relation, entry.victim_relation};
    // Rows step by 32 and a panel is 27 tall, which leaves a gap of 5: at scale 1 the tops are
    // 108, 140, 172 and 204.
    const float y = 108.0f * s + 32.0f * s * static_cast<float>(i);
    const float killer_w = canvas.measure_text(line.killer, px);
    const float victim_w = canvas.measure_text(line.victim, px);
    // From left to right: margin 12, killer, gap 10, skull 18, gap 10, victim, margin 12. At scale
    // 1, names 80 and 60 wide give 202. The 38 used to place the victim below is the same 10 + 18
    // + 10, so change them together.
    const float total =
        12.0f * s + killer_w + 10.0f * s + 18.0f * s + 10.0f * s + victim_w + 12.0f * s;
    const float x = right - total;
    slanted_panel(canvas, {x, y, total, 27.0f * s}, 8.0f * s, palette::panel);
    const float baseline = y + 19.44f * s;
    const float killer_x = x + 12.0f * s;
    canvas.text(line.killer, {killer_x, baseline}, px, relation_color(line.killer_relation));
    // The centre of the 18-wide skull slot (10 + 9 past the killer's name) and of the 27-tall
    // panel.
    const Point skull{killer_x + killer_w + 10.0f * s + 9.0f * s, y + 13.5f * s};
    canvas.fill_circle({skull.x, skull.y - 1.35f * s}, 7.2f * s, palette::white);
    canvas.fill_rect({skull.x - 4.05f * s, skull.y + 2.7f * s, 8.1f * s, 4.95f * s},
                     palette::white);
    // The eyes are ink circles over the white head, so they must follow both white shapes.
    canvas.fill_circle({skull.x - 2.97f * s, skull.y - 1.35f * s}, 2.16f * s, palette::ink);
    canvas.fill_circle({skull.x + 2.97f * s, skull.y - 1.35f * s}, 2.16f * s, palette::ink);
    canvas.text(line.victim, {killer_x + killer_w + 38.0f * s, baseline}, px,
                relation_color(line.victim_relation));
  }
}

// Both limits are exclusive: exactly 0.5 is already amber and exactly 0.25 is already red.
Color health_color(float h) {
  if (h > 0.5f) return palette::white;
  if (h > 0.25f) return palette::amber;
  return palette::alarm_red;
}

// Without a player of one's own the block is still drawn, as a red 0 over ten empty segments.
void draw_health(Canvas& canvas, const Scene& scene, float s) {
  const float h = scene.me ? unit(scene.me->health) : 0.0f;
  const float cy = static_cast<float>(canvas.screen_size().height) - 52.0f * s;

  // The cross is two bars, each 26 long and a third of that thick, sharing the centre (35 * s,
  // cy).
  const float bar = 26.0f * s / 3.0f;
  const Rect across{22.0f * s, cy - 13.0f * s / 3.0f, 26.0f * s, bar};
  const Rect up{35.0f * s - 13.0f * s / 3.0f, cy - 13.0f * s, bar, 26.0f * s};
  // Both ink outlines go down before either white bar; outlining one bar at a time would cut a
  // dark band across the other. The 2-pixel border does not scale with s.
  for (const Rect& r : {across, up}) {
    canvas.fill_rect({r.x - 2.0f, r.y - 2.0f, r.w + 4.0f, r.h + 4.0f}, palette::ink);
  }
  canvas.fill_rect(across, palette::white);
  canvas.fill_rect(up, palette::white);

  const Color color = health_color(h);
  // The number is rounded but the colour comes from the exact value, so 0.504 reads 50 and is
  // still white.
  const std::string number = fmt::format("{}", std::lround(h * 100.0f));
  const float digits_h = 26.0f * s;
  stencil_shadowed(canvas, number, color,
                   {422.0f * s - stencil::width(number, digits_h), cy - 13.0f * s}, digits_h);

  // One segment's width: what remains between x = 64 and the number, less a gap of 16 and nine
  // gaps of 5, shared by ten. It measures "100" and not the current number, so the segments keep
  // their width when the health loses a digit.
  const float g =
      (422.0f * s - stencil::width("100", digits_h) - 16.0f * s - 64.0f * s - 45.0f * s) / 10.0f;
  for (int i = 0; i < 10; ++i) {
    const float x = 64.0f * s + static_cast<float>(i) * (g + 5.0f * s);
    slanted_panel(canvas, {x, cy - 11.0f * s, g, 22.0f * s}, 7.0f * s, palette::panel);
    // The part of segment i that is filled. At h = 0.73, segments 0 to 6 get 1, segment 7 gets 0.3
    // and the last two get nothing.
    const float f = std::clamp(10.0f * h - static_cast<float>(i), 0.0f, 1.0f);
    if (f > 0.0f) {
      // The slant shrinks along with the width, so a thin sliver does not lean further than it is
      // wide.
      slanted_panel(canvas, {x, cy - 11.0f * s, g * f, 22.0f * s}, 7.0f * s * f, color);
    }
  }
}

namespace {

// e is not held to 0..1: the swap animation passes values slightly above 1 to overshoot the target
// on purpose.
Rect lerp(Rect a, Rect b, float e) {
  return {a.x + (b.x - a.x) * e, a.y + (b.y - a.y) * e, a.w + (b.w - a.w) * e,
          a.h + (b.h - a.h) * e};
}

// Laid out from the right edge xr leftwards: the magazine size is measured first because the ammo
// count sits 8 to the left of it.
void draw_ammunition(Canvas& canvas, const Scene& scene, float xr, float py, float s) {
  const std::string magazine = fmt::format("/{}", scene.magazine);
  const float magazine_h = 20.0f * s;
  const float magazine_w = stencil::width(magazine, magazine_h);
  stencil::draw(canvas, magazine, palette::silver, {xr - magazine_w, py + 82.0f * s}, magazine_h);
  const std::string ammo = fmt::format("{}", scene.ammo);
  const float ammo_h = 50.0f * s;
  // White while more than a quarter of the magazine is left, compared in whole numbers: of 30, 8
  // rounds are white (32 > 30) and 7 are red (28). The 64-bit casts keep the product from
  // overflowing.
  const bool plenty =
      4u * static_cast<std::uint64_t>(scene.ammo) > static_cast<std::uint64_t>(scene.magazine);
  stencil_shadowed(canvas, ammo, plenty ? palette::white : palette::alarm_red,
                   {xr - magazine_w - 8.0f * s - stencil::width(ammo, ammo_h), py + 52.0f * s},
                   ammo_h);
  // The cartridge width below divides by the magazine size, so an empty magazine stops here with
  // only its two numbers drawn.
  if (scene.magazine == 0) return;

  const std::uint32_t n = std::min<std::uint32_t>(scene.magazine, 40);
  const float nf = static_cast<float>(n);
  // Cartridges and their gaps of 2 share a width of 200, at most 4 each: 30 rounds are capped at
  // 4, 40 rounds get 3. The limit of 40 above also keeps this positive, as 100 rounds would leave
  // no width at all.
  const float c = std::min((200.0f * s - 2.0f * s * nf) / nf, 4.0f * s);
  const float gap = 2.0f * s;
  const float start = xr - (nf * c + (nf - 1.0f) * gap);
  const float tip = py + 112.0f * s;
  for (std::uint32_t i = 0; i < n; ++i) {
    const float x = start + static_cast<float>(i) * (c + gap);
    // One icon stands for one round, so with a magazine above 40 the row stays fully lit until the
    // ammo falls below 40.
    const Color color = i < scene.ammo ? palette::amber : palette::slate;
    canvas.fill_rect({x, tip + 0.9f * c, c, 13.0f * s - 0.9f * c}, color);
    canvas.fill_triangle({x, tip + 0.9f * c}, {x + c, tip + 0.9f * c}, {x + c * 0.5f, tip}, color);
  }
}

// The order of the tests is the priority: melee hides everything else, and a swap hides a reload.
// The ammunition shows only when none of the three applies.
void draw_status(Canvas& canvas, const Scene& scene, float xr, float py, float s) {
  const int px = font_px(18.0f * s);
  const float baseline = py + 98.0f * s;
  const auto right_aligned = [&](std::string_view text, Color color) {
    shadow_text(canvas, text, {xr - canvas.measure_text(text, px), baseline}, px, color);
  };
  if (scene.mode == FireMode::Melee) {
    right_aligned("ONE MORE KILL", palette::amber);
  } else if (scene.swapping) {
    right_aligned("DRAWING", palette::silver);
  } else if (scene.reload_progress) {
    right_aligned("RELOADING", palette::amber);
    const Rect bar{xr - 160.0f * s, py + 108.0f * s, 160.0f * s, 8.0f * s};
    slanted_panel(canvas, bar, 4.0f * s, palette::slate);
    slanted_panel(canvas, {bar.x, bar.y, bar.w * unit(*scene.reload_progress), bar.h}, 4.0f * s,
                  palette::amber);
  } else {
    draw_ammunition(canvas, scene, xr, py, s);
  }
}

// Slots before the current one are white, the current one orange and later ones slate. A slot
// equal to the chain's length leaves all of them white.
void draw_chain(Canvas& canvas, const Scene& scene, float px, float py, float s) {
  const std::string progress = fmt::format("{}/{}", scene.slot, scene.chain.size());
  const float h = 16.0f * s;
  stencil::draw(canvas, progress, palette::white, {px + 34.0f * s, py + 149.0f * s}, h);
  // The markers start after the measured text, so they shift when the progress gains a digit.
  const float first = px + 34.0f * s + stencil::width(progress, h) + 12.0f * s;
  for (std::size_t i = 0; i < scene.chain.size(); ++i) {
    const float x = first + static_cast<float>(i) * 14.0f * s;
    const Color color = i < scene.slot    ? palette::white
                        : i == scene.slot ? palette::orange
                                          : palette::slate;
    if (scene.chain[i] == Category::Melee) {
      pan_glyph(canvas, {x + 6.6f * s, py + 156.5f * s}, 5.4f * s, Handle::Left, color);
    } else {
      slanted_panel(canvas, {x, py + 152.0f * s, 11.0f * s, 9.0f * s}, 3.0f * s, color);
    }
  }
}

}  // namespace

void draw_weapon_panel(Canvas& canvas, const Scene& scene, const Effects& effects, GunSwap& swap,
                       double now, float s) {
  const auto screen = canvas.screen_size();
  const float px = static_cast<float>(screen.width) - 562.0f * s;
  const float py = static_cast<float>(screen.height) - 200.0f * s;
  const float xr = px + 518.0f * s;

  slanted_panel(canvas, {px, py + 10.0f * s, 540.0f * s, 168.0f * s}, 26.0f * s, palette::panel);
  hazard_stripes(canvas, {px + 30.0f * s, py + 10.0f * s, 226.8f * s, 6.0f * s});

  // Must come before the reads of swap.previous and swap.started below, which choose between the
  // still and the animated drawing.
  track_swap(swap, scene.weapon, scene.category, now);
  const Rect main{px + 28.0f * s, py + 34.0f * s, 290.0f * s, 104.0f * s};
  const Rect next{px + 352.0f * s, py + 130.0f * s, 100.0f * s, 40.0f * s};
  const float kick = effects.gun_kick;
  // The subtraction is done in double and only the small result is narrowed, so a large clock
  // value does not make the animation jerky.
  const float t = static_cast<float>((now - static_cast<double>(swap.started)) /
                                     static_cast<double>(kSwapSeconds));
  const bool animating = swap.previous.has_value() && !(t > 1.0f);
  if (!animating) {
    const Rect kicked{main.x - 60.0f * s * kick, main.y, main.w, main.h};
    gun_art::draw(canvas, scene.weapon, scene.category, kicked, palette::orange, -0.6f * kick,
                  1.0f);
  } else {
    const float tc = std::clamp(t, 0.0f, 1.0f);  // a clock that ran backwards shows the start
    const float t2 = tc * tc;
    // The old gun drops out with the square of time, slowly at first: halfway it has moved 7.5
    // left and 12.5 down at scale 1, at half opacity.
    const Rect old{main.x - 30.0f * s * t2, main.y + 50.0f * s * t2, main.w, main.h};
    gun_art::draw(canvas, swap.previous->name, swap.previous->category, old, palette::orange,
                  0.5f * t2, 1.0f - tc);
    const float u = tc - 1.0f;
    // An ease-out that overshoots: e is 0 at the start, about 1.09 halfway and exactly 1 at the
    // end, so the new gun slides from the small "next" box slightly past its place and settles
    // back.
    const float e = 1.0f + 2.70158f * u * u * u + 1.70158f * u * u;
    gun_art::draw(canvas, scene.weapon, scene.category, lerp(next, main, e), palette::orange,
                  -0.35f * (1.0f - e), std::min(0.3f + 0.7f * tc, 1.0f));
  }

  const int name_px = font_px(24.0f * s);
  // Capitals come before the fitting, because they are usually wider than small letters and the
  // fit must measure what is drawn.
  const std::string name = platform::fit_line(canvas, capitals(scene.weapon), name_px, 300.0f * s);
  shadow_text(canvas, name, {xr - canvas.measure_text(name, name_px), py + 44.0f * s}, name_px,
              palette::white);

  draw_status(canvas, scene, xr, py, s);

  const Point label{px + 312.0f * s, py + 155.0f * s};
  if (!scene.next_weapon) {
    shadow_text(canvas, "PAN KILL WINS", label, font_px(16.0f * s), palette::amber);
  } else {
    shadow_text(canvas, "NEXT", label, font_px(15.0f * s), palette::silver);
    // The next gun fades in while the current one is still leaving this same box, so the two do
    // not appear there at full strength together.
    const float opacity = animating ? std::clamp(t, 0.0f, 1.0f) : 1.0f;
    gun_art::draw(canvas, scene.next_weapon->name, scene.next_weapon->category, next,
                  palette::slate, 0.0f, opacity);
  }

  draw_chain(canvas, scene, px, py, s);
}

}  // namespace tarvex::hud
