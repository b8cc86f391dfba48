// The HUD's top-left minimap and the match banner across the top.
#include "client/present/hud.hpp"
#include "client/present/renderer.hpp"
#include "client/present/stencil.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

namespace tarvex::hud {

using platform::Canvas;
using platform::Color;
using platform::Point;
using platform::Rect;
namespace palette = platform::palette;

void draw_minimap(Canvas& canvas, const Scene& scene, float s) {
  // The map is fitted to a box of 172 by 300 units of s, set 22 in from the left and top edges;
  // the world's origin lands on its centre.
  const Point c{22.0f * s + 86.0f * s, 22.0f * s + 150.0f * s};
  const float kx = 0.86f * 172.0f * s / (2.0f * scene.half_size.x);
  const float kz = 0.86f * 300.0f * s / (2.0f * scene.half_size.z);
  // One scale for both axes keeps the arena's shape, and the smaller one makes it fit. With s = 1
  // and half sizes 20 by 30, kx is 3.698 and kz 4.3, so the floor is about 148 by 222 pixels. min
  // alone would return a not-a-number kx.
  const float k = std::isnan(kx) ? kz : std::min(kx, kz);
  const auto map = [&](Vec2 p) { return Point{c.x + k * p.x, c.y + k * p.z}; };

  const Point floor_min = map(-scene.half_size);
  const Rect floor{floor_min.x, floor_min.y, 2.0f * k * scene.half_size.x,
                   2.0f * k * scene.half_size.z};
  canvas.fill_rect({floor.x + 5.0f * s, floor.y + 5.0f * s, floor.w, floor.h}, palette::panel);
  canvas.fill_rect(floor, {0.13f, 0.19f, 0.29f, 0.92f});

  for (const Piece& piece : scene.pieces) {
    const auto corners = piece.footprint();
    Color color = render::piece_color(piece.kind);
    color.a *= piece.kind == PieceKind::Pad ? 0.45f : 0.95f;
    const Point p0 = map(corners[0]);
    const Point p2 = map(corners[2]);
    // Splitting along corners 0 and 2 needs the footprint's corners in order round the outline;
    // otherwise the triangles would overlap or miss part of it.
    canvas.fill_triangle(p0, map(corners[1]), p2, color);
    canvas.fill_triangle(p0, p2, map(corners[3]), color);
  }

  // Corner brackets on a frame 6s outside the floor.
  const Color bracket = palette::white.with_alpha(0.85f);
  const float len = 16.0f * s;
  const float thick = 2.5f * s;
  const float fx0 = floor.x - 6.0f * s;
  const float fy0 = floor.y - 6.0f * s;
  const float fx1 = floor.x + floor.w + 6.0f * s;
  const float fy1 = floor.y + floor.h + 6.0f * s;
  for (const float x : {fx0, fx1}) {
    for (const float y : {fy0, fy1}) {
      // x and y are copies of the frame's own edges, so exact comparison is reliable. Right and
      // bottom bars are pulled back by their own size, which makes each bracket extend inward from
      // its corner.
      const float hx = x == fx0 ? x : x - len;    // horizontal bar
      const float vx = x == fx0 ? x : x - thick;  // vertical bar
      const float hy = y == fy0 ? y : y - thick;
      const float vy = y == fy0 ? y : y - len;
      canvas.fill_rect({hx, hy, len, thick}, bracket);
      canvas.fill_rect({vx, vy, thick, len}, bracket);
    }
  }

  const float mid_x = floor.x + floor.w * 0.5f;
  canvas.fill_triangle({mid_x, floor.y - 13.0f * s}, {mid_x - 5.0f * s, floor.y - 5.0f * s},
                       {mid_x + 5.0f * s, floor.y - 5.0f * s}, palette::amber);

  for (const Body& body : scene.bodies) {
    // Only allies are marked; a body of any other relation is left off the map.
    if (body.relation != Relation::Ally) continue;
    const Point p = map(body.position);
    canvas.fill_circle(p, 5.0f * s, palette::ink);
    canvas.fill_circle(p, 3.5f * s, palette::ally_blue);
  }
  if (scene.me) {
    const Point p = map(scene.me->position);
    const Point aim = scene.me->aim;
    const float r = 5.5f * s;
    // The aim turned by a quarter circle gives the pointer's base. For an aim of length one and s
    // = 1, the tip is 13.2 pixels from the centre and the base reaches 6.05 to each side, hidden
    // under the ink disc of radius 7 drawn after it.
    const Point side = Point{-aim.y, aim.x} * (1.1f * r);
    canvas.fill_triangle(p + aim * (2.4f * r), p + side, p - side, palette::orange);
    canvas.fill_circle(p, r + 1.5f, palette::ink);
    canvas.fill_circle(p, r, palette::orange);
  }
}

std::string format_time_left(float seconds) {
  // Not-a-number counts as no time left; a longer clock than the panel holds (an infinite or
  // absurd one from the server) shows its longest, 99:59.
  constexpr double kLongestShown = 99 * 60 + 59;
  double whole = std::isnan(seconds) ? 0.0 : std::ceil(static_cast<double>(seconds));
  // Clamped before the cast, because converting an infinite double to an integer is undefined.
  // 59.2 rounds to 60 and shows as 1:00.
  whole = std::clamp(whole, 0.0, kLongestShown);
  const auto total = static_cast<long long>(whole);
  return fmt::format("{}:{:02}", total / 60, total % 60);
}

namespace {

// What differs between the two sides of the banner; mirrored flips the layout so both rows of pips
// fill from the outer edge towards the clock.
struct TeamPanel {
  std::string_view label;
  Color color;
  float x = 0.0f;
  bool mirrored = false;
  std::uint32_t kills = 0;
  std::uint32_t best = 0;
};

void draw_team_panel(Canvas& canvas, const TeamPanel& team, std::size_t chain_length, float b,
                     float top, float s) {
  const float width = 0.36f * b;
  const float slant = team.mirrored ? -18.0f * s : 18.0f * s;
  slanted_panel(canvas, {team.x, top, width, 62.0f * s}, slant, team.color);

  const std::string kills = fmt::format("{}", team.kills);
  const float kills_h = 40.0f * s;
  stencil::draw(canvas, kills, palette::ink,
                {team.x + 0.18f * b - stencil::width(kills, kills_h) * 0.5f, top + 11.0f * s},
                kills_h);

  const int label_px = font_px(19.0f * s);
  const float label_x = team.mirrored
                            ? team.x + width - 8.0f * s - canvas.measure_text(team.label, label_px)
                            : team.x + 8.0f * s;
  canvas.text(team.label, {label_x, top + 54.0f * s}, label_px, palette::ink);

  // A chain of n is shown as n - 1 pips plus the pan for the last link; zero counts as one and
  // gives the pan alone.
  const std::size_t n = std::max<std::size_t>(chain_length, 1);
  const std::size_t pips = n - 1;
  const float gap = 3.15f * s;
  // The pips share what remains after 22.4 s for margin and pan, each followed by a gap. At s = 1
  // a chain of 10 leaves 187.2 - 22.4 - 28.35 = 136.45, so nine pips of about 15.16. The max
  // avoids dividing by zero when there are none.
  const float p = (width - 8.0f * s - 14.4f * s - static_cast<float>(pips) * gap) /
                  static_cast<float>(std::max<std::size_t>(pips, 1));
  const float step = p + gap;
  const float pip_top = top + 71.0f * s;
  for (std::size_t i = 0; i < pips; ++i) {
    const float offset = static_cast<float>(i) * step;
    // The mirrored row starts flush with the right edge instead of 8 s in, and its pan is shifted
    // by the same 8 s: 15.2 from the inner edge against 7.2.
    const float x = team.mirrored ? team.x + width - offset - p : team.x + 8.0f * s + offset;
    const Color fill = i < team.best ? team.color : palette::panel;
    slanted_panel(canvas, {x, pip_top, p, 9.0f * s}, team.mirrored ? -4.5f * s : 4.5f * s, fill);
  }
  const Point pan{team.mirrored ? team.x + 15.2f * s : team.x + width - 7.2f * s,
                  pip_top + 4.5f * s};
  pan_glyph(canvas, pan, 6.048f * s, team.mirrored ? Handle::Right : Handle::Left,
            team.best >= n ? palette::amber : palette::slate);
}

}  // namespace

void draw_match_banner(Canvas& canvas, const Scene& scene, float s) {
  const float b = 520.0f * s;
  const float left = (static_cast<float>(canvas.screen_size().width) - b) * 0.5f;
  const float top = 13.2f * s;
  const float centre = left + 0.5f * b;

  if (!scene.score) {
    slanted_panel(canvas, {left + 0.3f * b, top, 0.4f * b, 44.0f * s}, 14.0f * s, palette::panel);
    const int px = font_px(22.0f * s);
    const float w = canvas.measure_text("PRACTICE", px);
    canvas.text("PRACTICE", {centre - w * 0.5f, top + 29.0f * s}, px, palette::amber);
    return;
  }

  const Score& score = *scene.score;
  // Drawn before the team panels, so they cover its upper corners where these reach under them.
  slanted_panel(canvas,
                {left + 0.36f * b - 9.0f * s, top + 6.0f * s, 0.28f * b + 18.0f * s, 48.0f * s},
                -10.8f * s, palette::panel);
  const std::string clock = format_time_left(score.time_left);
  const float clock_h = 28.0f * s;
  // The colour follows the raw seconds, the text the rounded ones: 30.4 shows 0:31 in white, 30.0
  // shows 0:30 in amber.
  stencil::draw(canvas, clock, score.time_left <= 30.0f ? palette::amber : palette::white,
                {centre - stencil::width(clock, clock_h) * 0.5f, top + 16.0f * s}, clock_h);
  const std::string first_to = fmt::format("FIRST TO {}", score.chain_length);
  const int px = font_px(15.0f * s);
  shadow_text(canvas, first_to,
              {centre - canvas.measure_text(first_to, px) * 0.5f, top + 72.0f * s}, px,
              palette::silver);

  const bool red = score.team == Team::Red;
  // The viewer's side takes the left panel in blue whichever team it is; a team other than Red
  // reads the blue counts as its own.
  const TeamPanel mine{"YOU",
                       palette::team_blue,
                       left,
                       false,
                       red ? score.red_kills : score.blue_kills,
                       red ? score.red_best : score.blue_best};
  const TeamPanel theirs{"ENEMY",
                         palette::alarm_red,
                         left + 0.64f * b,
                         true,
                         red ? score.blue_kills : score.red_kills,
                         red ? score.blue_best : score.red_best};
  draw_team_panel(canvas, mine, score.chain_length, b, top, s);
  draw_team_panel(canvas, theirs, score.chain_length, b, top, s);
}

}  // namespace tarvex::hud
