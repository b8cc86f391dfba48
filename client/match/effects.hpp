// Short-lived match feedback (flashes, particles, swing arcs, hit shoves, damage numbers,
// crosshair markers, camera kick and shake, recoil, the notice line), fed with cues from
// either match mode so practice and online look the same. Drawing only reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/content/weapons.hpp"
#include "core/rng.hpp"
#include "core/vec2.hpp"

namespace tarvex {

namespace cue {
struct Shot {
  Category category = Category::Smg;
  bool mine = false;
  Vec2 muzzle;
  Vec2 direction;
};
struct Swing {
  bool mine = false;
  Vec2 origin;
  Vec2 direction;
  float reach = 0.0f;
};
struct Impact {
  Vec2 at;
};
struct Hit {
  bool by_me = false;
  bool on_me = false;
  Vec2 at;
  std::uint32_t victim = 0;
  Vec2 direction;  // the way the shot or swing travelled
  float damage = 0.0f;
};
struct Kill {
  bool by_me = false;
  Vec2 at;
};
struct Notice {
  std::string text;
};
struct Banner {
  std::string text;
};
}  // namespace cue

// One thing that happened, already resolved against the local player.
using Cue =
    std::variant<cue::Shot, cue::Swing, cue::Impact, cue::Hit, cue::Kill, cue::Notice, cue::Banner>;

struct Flash {
  Vec2 position;
  Vec2 direction;
  float age = 0.0f;
};
struct Particle {
  Vec2 position;
  Vec2 velocity;
  float age = 0.0f;
  bool red = false;
};
struct SwingArc {
  Vec2 origin;
  Vec2 direction;
  float reach = 0.0f;
  float age = 0.0f;
  bool mine = false;
};
struct Shove {
  Vec2 direction;
  std::uint32_t id = 0;
  float age = 0.0f;
};
struct DamageNumber {
  Vec2 position;
  std::uint32_t id = 0;  // victim
  float amount = 0.0f;
  float age = 0.0f;
  bool kill = false;
};
// Damage-direction glow: points toward whoever hit the local player.
struct Indicator {
  Vec2 direction;
  float age = 0.0f;
};

struct Effects {
  std::vector<Flash> flashes;
  std::vector<Particle> particles;  // sparks, and blood when red
  std::vector<SwingArc> swings;
  std::vector<Shove> shoves;  // at most one per body id: its latest hit
  std::vector<DamageNumber> damage_numbers;
  std::optional<std::string> banner;
  float banner_time = 0.0f;  // infinite for a banner, which stays until the next reset
  std::optional<Indicator> indicator;
  Vec2 camera_kick;
  float hit_marker = 0.0f;
  float kill_marker = 0.0f;
  float gun_kick = 0.0f;
  float shake = 0.0f;

  // Applies the cues in order; particle bursts draw from the generator.
  void react(std::span<const Cue> cues, Rng& rng);
  // Ages and decays everything by one frame.
  void update(float dt);
  // Back to the empty state (keeps the lists' storage for the next round).
  void reset();
};

}  // namespace tarvex
