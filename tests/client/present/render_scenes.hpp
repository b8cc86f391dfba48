// Two fixed match frames on the built-in hangar map: a practice round from a real practice world
// and a busy 4v4 online frame. The drawing smoke test pictures them and the frame benchmarks time
// them.
#pragma once

#include "client/match/effects.hpp"
#include "client/match/scene.hpp"
#include "client/platform/camera.hpp"
#include "client/platform/geometry.hpp"
#include "core/content/builtin.hpp"
#include "core/rng.hpp"
#include "core/rules/world.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tarvex::samples {

// Keeps a scene together with the storage its pieces point into, so the frame must outlive any use
// of the scene. The unique_ptr member rules out copying, which would leave the copy's scene
// looking into the original's pieces.
struct MatchFrame {
  std::unique_ptr<world::World> world;  // practice only; the scene borrows its pieces
  std::vector<Piece> pieces;            // online only
  Scene scene;
  Effects effects;
  // A floor position in metres, like the bodies' positions, not a pixel on the screen.
  platform::Point crosshair;
};

// The follow camera of the match screens: 26 m of floor from top to bottom around `eye`.
inline platform::Camera2D follow_camera(Vec2 eye, platform::Size screen) {
  platform::Camera2D camera;
  camera.target = eye;
  const float aspect =
      static_cast<float>(screen.width) / static_cast<float>(std::max(screen.height, 1));
  // Zoom is 2 over the metres shown along an axis. At 1280 x 800 the aspect is 1.6, so x covers
  // 41.6 m and gets about 0.048, while y gets 1/13, about 0.077. A metre is then equally long both
  // ways.
  camera.zoom = {2.0f / (26.0f * aspect), 1.0f / 13.0f};
  return camera;
}

inline MapDef hangar() {
  return std::move(builtin::map("hangar").value()).expand();
}

inline std::unique_ptr<MatchFrame> practice_frame() {
  auto frame = std::make_unique<MatchFrame>();
  Rng rng(7);
  frame->world = std::make_unique<world::World>(
      world::World::create(hangar(), builtin::weapons().value(), builtin::movement().value(), rng));
  world::World& world = *frame->world;
  world.position = {1.5f, -11.0f};
  world.facing = {0.6f, -0.8f};
  world.swap_left = 0.0f;
  world.ammo = 7;
  // Relies on the map's target order: index 1 has to be the target at (6.5, -11.5), since the
  // damage number and crosshair below repeat that position.
  world.targets[1].health = 40.0f;  // (6.5, -11.5), hit twice
  world.targets[3].health = 0.0f;   // knocked down
  // Built after the edits above, so that it is made from the changed world.
  frame->scene = scene::practice(world);
  // One metre ahead of the player: (1.5, -11) plus the facing (0.6, -0.8) is (2.1, -11.8).
  frame->effects.flashes = {{{2.1f, -11.8f}, {0.6f, -0.8f}, 0.02f}};
  frame->effects.particles = {{{6.2f, -11.2f}, {1.0f, 0.5f}, 0.05f, true},
                              {{6.3f, -11.4f}, {-0.5f, 1.0f}, 0.1f, true}};
  frame->effects.damage_numbers = {{{6.5f, -11.5f}, 1, 30.0f, 0.1f, false}};
  frame->crosshair = {6.5f, -11.5f};
  return frame;
}

// Four a side, 100 bullets in flight and 200 particles: the busiest frame a match makes.
inline std::unique_ptr<MatchFrame> online_frame(std::size_t bullets = 100,
                                                std::size_t particles = 200) {
  auto frame = std::make_unique<MatchFrame>();
  const MapDef map = hangar();
  const auto shell = map.shell();
  frame->pieces.assign(shell.begin(), shell.end());
  frame->pieces.insert(frame->pieces.end(), map.pieces.begin(), map.pieces.end());

  Scene& scene = frame->scene;
  // Must follow the last insert, because growing the vector could move its elements and leave the
  // scene pointing at freed memory.
  scene.pieces = frame->pieces;
  scene.half_size = map.size * 0.5f;
  scene.eye = {-1.0f, -15.5f};
  const auto player = [](std::string name, Relation relation, Vec2 at, std::uint32_t id,
                         float health, Category category) {
    Body b;
    b.name = std::move(name);
    b.position = at;
    b.aim = {0.0f, 1.0f};
    b.id = id;
    b.health = health;
    b.gun = GunLook{category, category == Category::Melee ? FireMode::Melee : FireMode::Auto};
    b.relation = relation;
    return b;
  };
  scene.me = player("ann", Relation::Me, scene.eye, 1, 0.76f, Category::AssaultRifle);
  scene.me->name.reset();
  scene.me->aim = {0.6f, 0.8f};
  // Three allies and four enemies; the local player in scene.me makes it four a side. The bullet
  // loop indexes these seven.
  scene.bodies = {
      player("bo", Relation::Ally, {-4.0f, -19.0f}, 2, 1.0f, Category::Smg),
      player("cy", Relation::Ally, {3.0f, -19.5f}, 3, 0.4f, Category::Shotgun),
      player("dee", Relation::Ally, {-9.0f, -8.0f}, 4, 0.9f, Category::Sniper),
      player("eve", Relation::Enemy, {2.5f, -10.0f}, 5, 0.55f, Category::Dmr),
      player("fay", Relation::Enemy, {-7.0f, -7.0f}, 6, 1.0f, Category::Pistol),
      player("gus", Relation::Enemy, {6.0f, -5.0f}, 7, 0.3f, Category::Melee),
      player("hal", Relation::Enemy, {-3.0f, -10.5f}, 8, 0.8f, Category::AssaultRifle),
  };
  // Bullets stream out of every gun along a spread of directions.
  for (std::size_t i = 0; i < bullets; ++i) {
    // Every eighth bullet starts from the local player, the rest from the bodies in turn. Each
    // round of eight starts 1.1 m further out: bullet 9 leaves bodies[2] at 1.5 + 1.1 = 2.6 m.
    const Vec2 from = i % 8 == 7 ? scene.eye : scene.bodies[i % 7].position;
    const float a = static_cast<float>(i) * 2.39996f;  // the golden angle keeps them apart
    const Vec2 d{std::cos(a), std::sin(a)};
    scene.bullets.push_back({from + d * (1.5f + static_cast<float>(i / 8) * 1.1f), d});
  }
  scene.weapon = "SCAR-L";
  scene.category = Category::AssaultRifle;
  scene.mode = FireMode::Auto;
  scene.ammo = 12;
  scene.magazine = 30;
  scene.chain = {Category::Smg,          Category::Smg,     Category::AssaultRifle,
                 Category::AssaultRifle, Category::Dmr,     Category::Dmr,
                 Category::Sniper,       Category::Shotgun, Category::Shotgun,
                 Category::Pistol,       Category::Pistol,  Category::Smg,
                 Category::AssaultRifle, Category::Pistol,  Category::Melee};
  // Counts from zero: chain[3] is the AssaultRifle set as the category above, and chain[4] is the
  // Dmr named as the next weapon.
  scene.slot = 3;
  scene.next_weapon = NextWeapon{"SKS", Category::Dmr};
  scene.feed = {{"bo", "fay", Relation::Ally, Relation::Enemy},
                {"gus", "ann", Relation::Enemy, Relation::Me},
                {"ann", "hal", Relation::Me, Relation::Enemy},
                {"someone", "dee", Relation::Enemy, Relation::Ally}};
  scene.ping_ms = 48;
  // The leading 15 equals the number of entries in the chain, so change them together.
  scene.score = Score{15, 214.6f, 9, 6, 4, 3, Team::Red};

  Effects& fx = frame->effects;
  for (std::size_t i = 0; i < particles; ++i) {
    const float a = static_cast<float>(i) * 2.4f;
    // Spread over an ellipse reaching 3 m in x and 2 m in z around (2, -11), each heading
    // outwards.
    fx.particles.push_back({{2.0f + std::cos(a) * 3.0f, -11.0f + std::sin(a) * 2.0f},
                            {std::cos(a), std::sin(a)},
                            static_cast<float>(i % 30) * 0.01f,
                            i % 3 == 0});
  }
  fx.flashes = {{{-0.5f, -15.0f}, {0.6f, 0.8f}, 0.01f}};
  fx.swings = {{{6.0f, -5.0f}, {0.0f, -1.0f}, 1.2f, 0.08f, false}};
  fx.shoves = {{{1.0f, 0.0f}, 5, 0.05f}};
  // Positions and ids repeat those of eve (5) and hal (8) above, so moving either body means
  // changing its number here too.
  fx.damage_numbers = {{{2.5f, -10.0f}, 5, 24.0f, 0.2f, false},
                       {{-3.0f, -10.5f}, 8, 100.0f, 0.05f, true}};
  // The glow test needs this set. With x at 1 it expects a weight of 0.6 + 0.15 = 0.75 on the
  // right edge and 0.15 on the left.
  fx.indicator = Indicator{{1.0f, 0.0f}, 0.1f};
  fx.hit_marker = 0.1f;
  fx.gun_kick = 0.03f;
  frame->crosshair = {2.5f, -10.0f};
  return frame;
}

}  // namespace tarvex::samples
