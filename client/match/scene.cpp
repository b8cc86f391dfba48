#include "client/match/scene.hpp"

#include "core/rules/world.hpp"

namespace tarvex::scene {

Scene practice(const world::World& world) {
  Scene s;
  s.pieces = world.pieces;
  s.half_size = world.map.size * 0.5f;
  s.eye = world.position;

  for (std::size_t i = 0; i < world.targets.size(); ++i) {
    const world::Target& t = world.targets[i];
    // Fallen targets are left out, but the id stays the index in the world's list: with target 1
    // of three down the ids are 0 and 2, matching the target number in a practice Hit cue.
    if (!t.standing()) continue;
    s.bodies.push_back(Body{.name = std::nullopt,
                            .position = t.position,
                            .aim = {0.0f, 1.0f},
                            .id = static_cast<std::uint32_t>(i),
                            .health = t.health / t.full_health,
                            .gun = std::nullopt,
                            .swapping = false,
                            .relation = Relation::Enemy});
  }

  const WeaponDef& gun = world.gun;
  const bool swapping = world.swap_left > 0.0f;
  s.me = Body{.name = std::nullopt,
              .position = world.position,
              .aim = world.facing,
              .id = kPracticeMeId,
              .health = 1.0f,
              .gun = GunLook{gun.category, gun.mode},
              .swapping = swapping,
              .relation = Relation::Me};

  s.bullets.reserve(world.bullets.size());
  for (const Bullet& b : world.bullets) s.bullets.push_back({b.position, b.direction});

  s.weapon = gun.name;
  // With 0.5 s left of a 2 s reload this gives 0.75; without a reload the field stays empty.
  if (world.reload_left) s.reload_progress = 1.0f - *world.reload_left / gun.reload;
  s.ammo = world.ammo;
  s.magazine = gun.magazine;
  s.swapping = swapping;
  s.mode = gun.mode;
  s.category = gun.category;

  s.slot = world.slot;
  s.chain.reserve(world.chain.size());
  for (const WeaponDef& w : world.chain) s.chain.push_back(w.category);
  // Adding to the slot, not subtracting from the size, keeps an empty chain from wrapping around.
  if (world.slot + 1 < world.chain.size()) {
    const WeaponDef& next = world.chain[world.slot + 1];
    s.next_weapon = NextWeapon{next.name, next.category};
  }

  if (world.won) s.message = std::string(kPlayAgain);
  return s;
}

}  // namespace tarvex::scene
