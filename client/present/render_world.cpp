// What the renderer draws in world space (metres, under the follow camera), and the two
// screen-space effect layers that follow the world: damage numbers and the damage glow.
#include "client/present/renderer.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

namespace tarvex::render {

using platform::Canvas;
using platform::Color;
using platform::Point;

namespace {

constexpr float kPi = 3.14159265358979f;

// Turns v by `angle` radians from the first axis towards the second.
Vec2 rotated(Vec2 v, float angle) {
  // With a quarter turn (1, 0) becomes (0, 1). The length is kept, so a rotated unit direction
  // needs no normalising.
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  return {v.x * c - v.z * s, v.x * s + v.z * c};
}

// A not-a-number fails the comparison and becomes 0, so a bad health or trail value draws an empty
// bar.
float unit(float v) {
  return v > 0.0f ? std::min(v, 1.0f) : 0.0f;
}

}  // namespace

// There is no default case; a value outside the enum falls through to the wall's grey. Cabin alone
// is see-through, at 0.22.
Color piece_color(PieceKind kind) {
  switch (kind) {
    case PieceKind::Wall:
      return {0.55f, 0.57f, 0.60f, 1.0f};
    case PieceKind::Container:
      return {0.12f, 0.55f, 0.55f, 1.0f};
    case PieceKind::Crate:
      return {0.76f, 0.62f, 0.40f, 1.0f};
    case PieceKind::Helicopter:
      return {0.90f, 0.90f, 0.86f, 1.0f};
    case PieceKind::Cabin:
      return {0.90f, 0.90f, 0.86f, 0.22f};
    case PieceKind::Rack:
      return {0.27f, 0.28f, 0.30f, 1.0f};
    case PieceKind::Pad:
      return {0.27f, 0.52f, 0.86f, 1.0f};
    case PieceKind::Step:
      return {0.42f, 0.45f, 0.50f, 1.0f};
  }
  return {0.55f, 0.57f, 0.60f, 1.0f};
}

Color body_color(Relation relation) {
  switch (relation) {
    case Relation::Me:
      return platform::palette::orange;
    case Relation::Ally:
      return platform::palette::ally_blue;
    case Relation::Enemy:
      break;
  }
  return {0.88f, 0.26f, 0.32f, 1.0f};
}

// Metres from the gun's base to its muzzle, before draw_body shortens it for a swap or a kick.
float barrel_length(Category category) {
  switch (category) {
    case Category::Smg:
      return 0.6f;
    case Category::AssaultRifle:
      return 0.8f;
    case Category::Dmr:
      return 0.95f;
    case Category::Sniper:
      return 1.15f;
    case Category::Shotgun:
      return 0.8f;
    case Category::Pistol:
      return 0.45f;
    case Category::Melee:
      return 0.55f;
  }
  return 0.6f;
}

// The four corners are split along the diagonal from c[0] to c[2], so footprint() has to give them
// in order around the shape.
void draw_piece(Canvas& canvas, const Piece& piece) {
  const auto c = piece.footprint();
  const Color fill = piece_color(piece.kind);
  canvas.fill_triangle(c[0], c[1], c[2], fill);
  canvas.fill_triangle(c[0], c[2], c[3], fill);
  // The cabin's fill is nearly transparent, so its edge is opaque to keep the outline readable;
  // other pieces get a faint dark line.
  const Color edge = piece.kind == PieceKind::Cabin ? Color{0.9f, 0.9f, 0.86f, 1.0f}
                                                    : Color{0.0f, 0.0f, 0.0f, 0.35f};
  for (std::size_t i = 0; i < 4; ++i) canvas.line(c[i], c[(i + 1) % 4], 0.06f, edge);
}

// Later shapes cover earlier ones: disc, hit flash, outline and bars, then the gun. Positions are
// in metres.
void draw_body(Canvas& canvas, const Body& body, const Effects& effects,
               std::optional<float> trail) {
  float f = 0.0f;
  Vec2 centre = body.position;
  const auto shove = std::find_if(effects.shoves.begin(), effects.shoves.end(),
                                  [&](const Shove& sh) { return sh.id == body.id; });
  if (shove != effects.shoves.end()) {
    // f runs from 1 at the hit to 0 at age 0.14. At 0.07 it is 0.5: the body is pushed 0.045, its
    // radius grows from 0.3 to 0.318 and the white flash has opacity 0.425.
    f = 1.0f - shove->age / 0.14f;
    centre = body.position + shove->direction * (0.09f * f);
  }
  const float r = 0.3f * (1.0f + 0.12f * f);
  canvas.fill_circle(centre, r, body_color(body.relation));
  if (f > 0.0f) canvas.fill_circle(centre, r, platform::palette::white.with_alpha(0.85f * f));

  if (body.relation != Relation::Me) {
    canvas.circle_outline(centre, r, 0.04f, {0.0f, 0.0f, 0.0f, 1.0f});
    // The bars hang on body.position and not on the shoved centre, so they stay still while the
    // body jolts. One's own body has neither bars nor outline.
    const float x = body.position.x - 0.4f;
    const float y = body.position.z - 0.6f;
    canvas.fill_rect({x, y, 0.8f, 0.1f}, {0.0f, 0.0f, 0.0f, 0.6f});
    // The trail lies under the health bar and starts at the same left edge, so white shows only
    // where it is longer than the current health.
    if (trail) canvas.fill_rect({x, y, unit(*trail) * 0.8f, 0.1f}, platform::palette::white);
    canvas.fill_rect({x, y, unit(body.health) * 0.8f, 0.1f}, {0.4f, 0.9f, 0.4f, 1.0f});
  }

  if (!body.gun) return;
  const float v = body.swapping ? 0.4f : 1.0f;
  // Measured from the shoved centre, so the gun moves with the body.
  const Vec2 base = centre + body.aim * 0.18f;
  if (body.gun->mode == FireMode::Melee) {
    Vec2 d = body.aim;
    if (body.relation == Relation::Me) {
      // Searched from the back, so the last of the player's own swings in the list wins when
      // several are still present.
      const auto swing = std::find_if(effects.swings.rbegin(), effects.swings.rend(),
                                      [](const SwingArc& arc) { return arc.mine; });
      if (swing != effects.swings.rend()) {
        // The pan sweeps 100 degrees, from 50 before the aim to 50 after it, and points straight
        // along the aim at age 0.11. draw_swings uses the same angles and duration, so change both
        // or the pan leaves its trail.
        const float sweep = std::clamp(swing->age / 0.22f, 0.0f, 1.0f) * 1.7453293f;
        d = rotated(body.aim, sweep - 0.8726646f);
      }
    }
    const Color iron{0.15f, 0.15f, 0.17f, 1.0f};
    const Vec2 handle_end = base + d * (0.35f * v);
    canvas.line(base, handle_end, 0.09f, iron);
    const Vec2 pan = handle_end + d * 0.26f;
    // The dark disc shows as a rim of 0.05 around the lighter one, which must be drawn second.
    canvas.fill_circle(pan, 0.28f, iron);
    canvas.fill_circle(pan, 0.23f, {0.62f, 0.64f, 0.68f, 1.0f});
    return;
  }
  // There is a single gun_kick, the player's own, so other bodies' guns do not recoil.
  const float kick = body.relation == Relation::Me ? effects.gun_kick : 0.0f;
  const float length = v * barrel_length(body.gun->category) - kick;
  canvas.line(base, base + body.aim * length, 0.12f, {0.12f, 0.12f, 0.14f, 1.0f});
}

// Rounds up, so any progress above zero shows a segment: 0.5 gives 12 and 0.51 gives 13. The early
// returns also keep a not-a-number or a huge value away from the cast to int, which is undefined
// for them.
int reload_segments(float progress) {
  if (!(progress > 0.0f)) return 0;
  if (progress >= 1.0f) return 24;
  return std::clamp(static_cast<int>(std::ceil(progress * 24.0f)), 0, 24);
}

// The line trails behind the bullet, with its front end at the current position.
void draw_bullets(Canvas& canvas, std::span<const SceneBullet> bullets) {
  const Color color{1.0f, 0.92f, 0.55f, 1.0f};
  for (const SceneBullet& b : bullets) {
    canvas.line(b.position - b.direction * 1.2f, b.position, 0.06f, color);
  }
}

void draw_particles(Canvas& canvas, std::span<const Particle> particles) {
  for (const Particle& p : particles) {
    // t falls from 1 to 0 by age 0.3 and drives both opacity and size, so the radius shrinks from
    // 0.09 to 0.05 as the particle fades.
    const float t = 1.0f - p.age / 0.3f;
    const Color color = p.red ? Color{0.9f, 0.15f, 0.2f, t} : Color{1.0f, 0.85f, 0.45f, t};
    canvas.fill_circle(p.position, 0.05f + 0.04f * t, color);
  }
}

// The arc is twelve straight chords spread over the angle swept so far, so it lengthens with age:
// halfway it covers 50 degrees in steps of about 4. Opacity falls from 0.5 to 0 over the same
// time.
void draw_swings(Canvas& canvas, std::span<const SwingArc> swings) {
  for (const SwingArc& arc : swings) {
    const float t = arc.age / 0.22f;
    const Color color = platform::palette::white.with_alpha((1.0f - t) * 0.5f);
    const float sweep = std::clamp(t, 0.0f, 1.0f) * 1.7453293f;
    for (int i = 0; i < 12; ++i) {
      const float a0 = -0.8726646f + sweep * static_cast<float>(i) / 12.0f;
      const float a1 = -0.8726646f + sweep * static_cast<float>(i + 1) / 12.0f;
      canvas.line(arc.origin + rotated(arc.direction, a0) * arc.reach,
                  arc.origin + rotated(arc.direction, a1) * arc.reach, 0.1f, color);
    }
  }
}

// Each segment spans 15 degrees, so 24 close the circle. The first starts at -90 degrees, on the
// negative side of the second axis, and zero progress draws nothing.
void draw_reload_ring(Canvas& canvas, Vec2 centre, float progress) {
  const int n = reload_segments(progress);
  for (int k = 0; k < n; ++k) {
    const float a0 = -kPi / 2.0f + static_cast<float>(k) * 2.0f * kPi / 24.0f;
    const float a1 = a0 + kPi / 12.0f;
    canvas.line(centre + Vec2{std::cos(a0), std::sin(a0)} * 0.5f,
                centre + Vec2{std::cos(a1), std::sin(a1)} * 0.5f, 0.07f, platform::palette::white);
  }
}

void draw_flashes(Canvas& canvas, std::span<const Flash> flashes) {
  for (const Flash& flash : flashes) {
    const float o = 1.0f - flash.age / 0.06f;
    const Vec2 p = flash.position;
    const Vec2 d = flash.direction;
    // A right angle to the shot, so the triangle's base is 0.36 wide for a unit direction, with
    // its tip 0.55 ahead.
    const Vec2 side = Vec2{-d.z, d.x} * 0.18f;
    canvas.fill_triangle(p + side, p - side, p + d * 0.55f, {1.0f, 0.95f, 0.6f, o});
    canvas.fill_circle(p, 0.16f, {1.0f, 1.0f, 0.85f, o});
  }
}

// The cross is always drawn; on top of it comes at most one marker, and a kill hides a plain hit.
void draw_crosshair(Canvas& canvas, Point c, const Effects& effects) {
  const Color color = platform::palette::white.with_alpha(0.8f);
  canvas.line({c.x - 0.35f, c.y}, {c.x + 0.35f, c.y}, 0.05f, color);
  canvas.line({c.x, c.y - 0.35f}, {c.x, c.y + 0.35f}, 0.05f, color);

  float size = 0.0f;
  float thickness = 0.0f;
  Color marker;
  if (effects.kill_marker > 0.0f) {
    // The marker value counts down, so t goes from 1 to 0 and the marker shrinks from 0.64 to
    // 0.42. The square root holds the opacity up for longer: with a quarter of the time left it is
    // still 0.5.
    const float t = effects.kill_marker / 0.35f;
    size = 0.42f + 0.22f * t;
    marker = {1.0f, 0.25f, 0.25f, std::sqrt(t)};
    thickness = 0.09f;
  } else if (effects.hit_marker > 0.0f) {
    const float t = effects.hit_marker / 0.15f;
    size = 0.26f + 0.16f * t;
    marker = platform::palette::white.with_alpha(std::sqrt(t));
    thickness = 0.06f;
  } else {
    return;
  }
  // Four diagonal strokes, each from its corner halfway in to the middle, which leaves the centre
  // clear.
  for (const float sx : {-1.0f, 1.0f}) {
    for (const float sy : {-1.0f, 1.0f}) {
      canvas.line({c.x + sx * size, c.y + sy * size},
                  {c.x + sx * size * 0.5f, c.y + sy * size * 0.5f}, thickness, marker);
    }
  }
}

// The anchor is found in the world but the text is sized in pixels, so the camera moves the
// numbers without scaling them.
void draw_damage_numbers(Canvas& canvas, const platform::Camera2D& view,
                         std::span<const DamageNumber> numbers) {
  const float height = static_cast<float>(canvas.screen_size().height);
  for (const DamageNumber& n : numbers) {
    const float t = n.age / 0.7f;
    // The square root makes the number rise fast and then slow: at a quarter of its life it has
    // covered half of the 0.9. The max keeps a negative age from giving a not-a-number.
    const Point anchor = canvas.world_to_screen(
        view, {n.position.x, n.position.z - 0.9f * std::sqrt(std::max(t, 0.0f))});
    // Starts at one and a half times the size and settles by age 0.08: in a 1080-pixel window a
    // kill goes from 51 to 34.
    const float pop = 1.0f + 0.5f * (1.0f - std::min(n.age / 0.08f, 1.0f));
    const float px = height * (n.kill ? 34.0f : 26.0f) * pop / 1080.0f;
    // The comparison turns a not-a-number into 0 and the cap bounds the value before the cast,
    // which is undefined for a float that does not fit an int.
    const int size = px > 0.0f ? static_cast<int>(std::min(px, 65535.0f)) : 0;
    // Rounded half away from zero; an amount beyond any real damage is held to a printable one.
    const double amount = std::isfinite(n.amount) ? std::round(static_cast<double>(n.amount)) : 0.0;
    const std::string text =
        fmt::format("{}", static_cast<long long>(std::clamp(amount, -1e15, 1e15)));
    const float o = 1.0f - t * t;
    const float w = canvas.measure_text(text, size);
    const Point at{anchor.x - w * 0.5f, anchor.y};
    const float d = std::max(static_cast<float>(size) / 14.0f, 1.0f);
    canvas.text(text, {at.x + d, at.y + d}, size, {0.0f, 0.0f, 0.0f, 0.7f * o});
    canvas.text(text, at, size,
                n.kill ? Color{1.0f, 0.85f, 0.3f, o} : platform::palette::white.with_alpha(o));
  }
}

void draw_indicator(Canvas& canvas, const Indicator& indicator, platform::MaterialId glow) {
  const auto screen = canvas.screen_size();
  const float w = static_cast<float>(screen.width);
  const float h = static_cast<float>(screen.height);
  // Falls in a straight line from 0.32 to nothing at age 0.5; past that every edge is skipped
  // below.
  const float strength = 0.32f * (1.0f - 2.0f * indicator.age);
  // Ten bands an edge, each `band` deep, fading inward with the square of 1 - k / 10. The glow's
  // material finds every sample's band itself, so an edge is one rectangle: a software rasteriser
  // pays for every rectangle along the whole edge, however thin.
  const float band = 0.12f * h / 10.0f;
  // Outward normals for left, right, top and bottom. depths and strips are read with the same
  // index, so the three lists must keep one order.
  const Vec2 normals[4] = {{-1.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, -1.0f}, {0.0f, 1.0f}};
  const platform::UniformValue depths[4] = {platform::UniformValue::of(1.0f, 0.0f, 0.0f, 0.0f),
                                            platform::UniformValue::of(-1.0f, 0.0f, w, 0.0f),
                                            platform::UniformValue::of(0.0f, 1.0f, 0.0f, 0.0f),
                                            platform::UniformValue::of(0.0f, -1.0f, h, 0.0f)};
  // Nothing here switches the material back, so a plain draw that follows has to choose its own,
  // as draw_menu does.
  canvas.use_material(glow);
  for (int edge = 0; edge < 4; ++edge) {
    // Every edge gets 0.15 and the one facing the damage up to 0.6 more. For a fresh hit from the
    // left, that edge gets 0.24 and the other three 0.048.
    const float a =
        (std::max(0.0f, dot(normals[edge], indicator.direction)) * 0.6f + 0.15f) * strength;
    if (!(a > 0.0f)) continue;
    // The inner bands of a faint glow round to no opacity at all and are left out. A band within a
    // twentieth of a level of rounding up to one is kept, so the shader's own arithmetic, which may
    // differ from this in the last bit, never loses one.
    int bands = 10;
    // Counts down from the innermost band to the first that still shows. With a = 0.048 band 10
    // reaches only 0.12 of a level and is dropped, while band 9 reaches 0.49 and stays.
    while (bands > 0) {
      const float fade = 1.0f - static_cast<float>(bands - 1) / 10.0f;
      if (a * fade * fade * 255.0f >= 0.45f) break;
      --bands;
    }
    // Whole pixels, so that every sample of a pixel the last band cuts is covered; those beyond it
    // take no glow.
    const float deep = std::ceil(static_cast<float>(bands) * band);
    // The edge's strip, and its pixels' distance from that edge: x, w - x, y, h - y.
    const platform::Rect strips[4] = {{0.0f, 0.0f, deep, h},
                                      {w - deep, 0.0f, deep, h},
                                      {0.0f, 0.0f, w, deep},
                                      {0.0f, h - deep, w, deep}};
    // Both uniforms differ from edge to edge, so they are set just before the fill that uses them.
    // The fill's own alpha stays 1 because the edge's opacity travels in "Glow".
    canvas.set_uniform(glow, "Edge", depths[edge]);
    canvas.set_uniform(glow, "Glow", platform::UniformValue::of(a, band, 0.0f, 0.0f));
    canvas.fill_rect(strips[edge], {0.85f, 0.05f, 0.05f, 1.0f});
  }
}

}  // namespace tarvex::render
