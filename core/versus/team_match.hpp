// One team match as the game server runs it: Red against Blue, one to four players a side,
// every player climbing the same rolled chain, stepped 60 times a second with each player's
// latest controls and reported as protocol snapshots. Headless: no sockets, no threads, no
// clock of its own; the server feeds it controls and calls `step` on its own schedule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/content/map.hpp"
#include "core/content/weapons.hpp"
#include "core/net/match_events.hpp"
#include "core/net/protocol.hpp"
#include "core/rng.hpp"
#include "core/rules/bodies.hpp"
#include "core/rules/collision.hpp"
#include "core/rules/firing.hpp"
#include "core/rules/input_state.hpp"
#include "core/versus/input_queue.hpp"
#include "core/versus/moving.hpp"

namespace tarvex::versus {

inline constexpr std::size_t kMostPerTeam = 4;
inline constexpr float kFullHealth = 100.0f;
inline constexpr float kRespawnTime = 3.0f;   // seconds a knocked-out player stays down
inline constexpr float kAssistWindow = 5.0f;  // damage this recent before a kill earns an assist
inline constexpr float kDefaultMatchTime = 300.0f;
inline constexpr float kLongestMatchTime = 86400.0f;

// How a player's inputs reach the steps: the latest controls each step (bots, and clients that
// send one input a drawn frame), or a queue of numbered inputs applied one a step, in order.
enum class InputPacing { Latest, Queued };

struct Entrant {
  PlayerId id = 0;
  std::string name;
  Team team = Team::Red;
  InputPacing pacing = InputPacing::Latest;
};

// Queued players' steps that found no input (and repeated the held controls) and inputs pushed
// out of a full queue.
struct InputTally {
  std::uint64_t repeats = 0;
  std::uint64_t drops = 0;
};

struct MatchSettings {
  float match_time = kDefaultMatchTime;  // seconds on the match clock
};

class TeamMatch {
 public:
  // Fails (one line of text) for a map or arsenal that does not validate, a match time that is
  // not a positive number, a team without players or with more than four, or an id used twice.
  // The chain is rolled from `rng`, which the match keeps for pellet spread.
  static std::expected<TeamMatch, std::string> create(MapDef map, const Arsenal& arsenal,
                                                      MovementParams movement,
                                                      std::span<const Entrant> players, Rng rng,
                                                      MatchSettings settings = {});

  // The latest controls of one player, as often as they arrive; unknown ids are ignored. The
  // held controls and the aim take the newest good values (a non-finite pair keeps the last good
  // one); a fire or reload press is kept until the next step acts on it.
  void control(PlayerId id, const InputState& input);
  // A queued player's next input, numbered by its client; unknown ids and players paced by
  // `control` are ignored. Each step applies the oldest queued one, checked as `control`
  // checks controls; a step that finds none repeats the last one's held controls without its
  // presses. The input's number is the player's `input_seq` once applied.
  void queue(PlayerId id, const InputState& input, std::uint64_t seq);
  // The player's inputs come from somewhere else from now on (a bot standing in, its own client
  // back): the held controls go neutral, keeping the aim, whatever was queued is dropped and
  // the inputs are paced as `pacing`. The body, slot and score stay. A client on a new
  // connection numbers its inputs afresh, so the number of the last one applied is forgotten.
  enum class Numbering { Continues, Restarts };
  void hand_over(PlayerId id, InputPacing pacing, Numbering numbering);
  // The name the player is shown by from now on, as when a bot's seat passes to a human.
  void rename(PlayerId id, std::string name);
  // The repeats and drops since the last call.
  InputTally take_input_tally() { return std::exchange(tally_, {}); }

  // Advances the match by one fixed step of 1/60 s. Does nothing once the match is decided.
  void step();

  // The state of every player, every bullet and the events since the previous snapshot (each
  // event goes into exactly one snapshot).
  Snapshot snapshot();

  // A player joining a running match starts on the first slot at a free spawn of its team.
  std::expected<void, std::string> add_player(const Entrant& entrant);
  // A player leaving takes its bullets along; a team left with nobody loses at once. False when
  // the id is not in the match.
  bool remove_player(PlayerId id);

  std::optional<MatchResult> result() const { return result_; }
  float time_left() const;
  std::span<const WeaponDef> chain() const { return chain_; }
  const MapDef& map() const { return map_; }
  // The snapshot view of one player (without taking events), or nothing for an unknown id.
  std::optional<PlayerState> player(PlayerId id) const;
  // The snapshot view of every player (without taking events), into `out`.
  void players(std::vector<PlayerState>& out) const;

 private:
  struct DamageMark {
    PlayerId by = 0;
    std::uint64_t step = 0;  // the step that dealt it
  };
  struct Fighter : firing::Shooter {
    PlayerId id = 0;
    std::string name;
    Team team = Team::Red;
    Vec2 position;
    Vec2 facing{0.0f, 1.0f};
    float health = kFullHealth;
    bool alive = true;
    std::uint32_t respawn_steps = 0;  // counted in steps, so the wait is exact
    std::size_t slot = 0;
    std::uint32_t kills = 0, deaths = 0, assists = 0, streak = 0, best_streak = 0;
    InputState controls;                   // the latest good values
    bool pressed = false, reload = false;  // presses since the last step
    InputPacing pacing = InputPacing::Latest;
    InputQueue queued;
    std::optional<std::uint64_t> applied_seq;  // of the last queued input applied
    std::optional<std::uint64_t> step_seq;     // of the input this step applies
    std::vector<DamageMark> hurt_by;           // this life's hits, oldest first
  };
  struct Round {
    Bullet bullet;
    PlayerId owner = 0;
    Team team = Team::Red;
  };

  TeamMatch() = default;
  Fighter* find(PlayerId id);
  const Fighter* find(PlayerId id) const;
  Fighter enlist(const Entrant& entrant) const;
  // Takes the held controls of `input`, keeping the last good values where it has none.
  // A queued player's input for this step, or a repeat of the held controls.
  void take_queued(Fighter& f);
  Vec2 free_spawn(Team team) const;
  bool free_at(Vec2 at) const;
  void move(Fighter& f, const InputState& input);
  void respawn(Fighter& f);
  void fly_bullets();
  void fire(Fighter& f, const InputState& input);
  void damage(Fighter& victim, Fighter& by, float amount, Vec2 at, Vec2 direction);
  void knock_out(Fighter& victim, Fighter& killer);
  void decide(MatchResult result);
  std::size_t team_size(Team team) const;
  PlayerState state_of(const Fighter& f) const;

  MapDef map_;
  MovementParams movement_;
  std::vector<WeaponDef> chain_;
  std::vector<collision::Box> solid_;  // the shell's four walls, then the map's pieces
  collision::BoxGrid bullet_grid_;
  std::vector<Fighter> players_;
  std::vector<Round> rounds_;  // oldest first
  std::vector<MatchEvent> events_;
  std::vector<Vec2> others_;  // scratch for movement
  std::optional<MatchResult> result_;
  std::uint32_t red_kills_ = 0, blue_kills_ = 0;
  std::uint64_t steps_left_ = 0;
  std::uint64_t steps_done_ = 0;
  InputTally tally_;
  Rng rng_;
};

}  // namespace tarvex::versus
