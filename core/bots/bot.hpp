// A bot's brain: turns what one player could know at its place into that player's controls for
// one step. It sees through the sight rules only (an enemy behind a wall is not there for it,
// just remembered where it was last seen), reacts after a human delay, aims with an error that
// grows with distance and the target's speed, leads moving targets, fires automatic guns in
// bursts, and never fires at an enemy it has not seen in the last half second. The game server
// drives its bots with it straight from the match; the load generator from the snapshots its
// clients receive. Seeded: the same seed and the same situations give the same controls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/bots/nav.hpp"
#include "core/content/weapons.hpp"
#include "core/net/protocol.hpp"
#include "core/rng.hpp"
#include "core/rules/input_state.hpp"

namespace tarvex::bot {

enum class Skill { Easy, Normal, Hard };

std::string_view name_of(Skill skill);
// "easy", "normal" or "hard".
std::optional<Skill> skill_named(std::string_view name);

// An enemy seen this recently may still be fired at (where it was last seen).
inline constexpr float kFireMemory = 0.5f;

// What the bot knows this step. `everyone` is every player as a snapshot reports them (the bot
// itself may be among them); the brain picks out only what its own eyes allow.
struct Situation {
  const PlayerState& me;
  const WeaponDef& gun;  // the weapon `me` holds
  std::span<const PlayerState> everyone;
  float dt = 0.0f;  // seconds since the previous think
};

class Brain {
 public:
  Brain(std::shared_ptr<const nav::Nav> nav, Skill skill, std::uint64_t seed);

  InputState think(const Situation& s);

 private:
  struct Memory {
    PlayerId id = 0;
    Vec2 position;          // where it was last seen
    Vec2 velocity;          // as estimated from the sightings
    float seen_at = -1e9f;  // time of the last sighting
    float spotted_at = 0;   // start of the current run of sightings
    bool in_sight = false;
  };

  void look(const Situation& s);
  const Memory* pick_target(const Situation& s);
  void engage(const Situation& s, const Memory& target, InputState& in);
  void roam(const Situation& s, InputState& in);
  void trigger(const Situation& s, const Memory& target, float distance, InputState& in);
  Vec2 aim_point(const Situation& s, const Memory& target, float distance);
  void keep_moving(const Situation& s, Vec2 direction, InputState& in);
  void forget_all();

  std::shared_ptr<const nav::Nav> nav_;
  Skill skill_;
  Rng rng_;
  float now_ = 0.0f;
  std::vector<Memory> memory_;
  std::optional<PlayerId> target_;
  Vec2 aim_error_;  // metres at the target, redrawn now and then
  float next_error_at_ = 0.0f;
  float burst_until_ = 0.0f, pause_until_ = 0.0f;
  float last_press_ = -1e9f;
  float strafe_sign_ = 1.0f, next_strafe_at_ = 0.0f;
  std::optional<Vec2> roam_goal_;
  float roam_until_ = 0.0f;
  Vec2 progress_from_;  // where the bot stood at the last progress check
  float progress_at_ = 0.0f;
  Vec2 detour_;
  float detour_until_ = 0.0f;
  std::optional<Vec2> last_aim_;
  bool was_alive_ = false;
};

}  // namespace tarvex::bot
