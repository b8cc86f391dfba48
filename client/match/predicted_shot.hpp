// Whether the local player's own inputs fire, decided on the client so that the muzzle flash,
// recoil and sound of its own shot or swing show at once rather than a round trip later. The
// match alone decides what a shot does; this only says that one leaves the gun, by running the
// shared trigger rules (`firing::pull_trigger`) from the latest snapshot's view of the gun
// through the inputs the server has not applied yet, as the match runs them step by step.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "client/match/input_clock.hpp"
#include "core/content/weapons.hpp"
#include "core/net/protocol.hpp"
#include "core/rules/firing.hpp"

namespace tarvex::prediction {

// The gun a snapshot shows: `gun` is the arsenal's weapon of `me`'s slot, and `recorded` the gun
// this client's own run of the trigger left after the same input, if it has one. A snapshot
// shows a reload only rounded and a cooldown or the rest of a draw not at all, so those are
// taken from `recorded` where the snapshot agrees with it (the same weapon, a reload or draw
// under way) and otherwise assumed: no cooldown, a whole draw, the reload's rounded remainder.
// Nothing while the player is down.
std::optional<firing::Shooter> gun_at(const PlayerState& me, const WeaponDef& gun,
                                      const std::optional<firing::Shooter>& recorded);

struct Fired {
  std::uint64_t seq = 0;
  std::uint32_t shots = 0;  // shots or swings this input makes (none: 0)
  firing::Shooter after;    // the gun once it has
};

// Each input's shots, in order, pulling the trigger once per input for one step as the match
// does (a press also holds the trigger for its step).
std::vector<Fired> fire_through(firing::Shooter gun, std::span<const StepInput> inputs);

}  // namespace tarvex::prediction
