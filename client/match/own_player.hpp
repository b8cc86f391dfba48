// The local player's side of a version-5 online match: where its body is drawn (the
// predictor's answer for each frame) and which of its own shots and swings have already been
// shown, so that the server's word for them, a round trip later, repeats nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "client/match/effects.hpp"
#include "client/match/input_clock.hpp"
#include "client/match/predictor.hpp"
#include "core/content/map.hpp"
#include "core/content/weapons.hpp"
#include "core/net/protocol.hpp"
#include "core/rules/firing.hpp"

namespace tarvex::online_match {

class OwnPlayer {
 public:
  OwnPlayer(const MapDef& map, MovementParams movement, const Arsenal& arsenal);

  // An input just sent: predicted at once, and its trigger pulled on the client's view of the gun.
  void sent(const prediction::StepInput& input);
  // The latest snapshot's own state: acknowledges the inputs it has applied and takes its gun.
  void receive(const PlayerState& me);
  // Whether the server's shot or swing of the input `seq` was already shown here.
  bool shown(std::optional<std::uint64_t> seq) const;

  // The body for this frame (see `Predictor::frame`); kept for `drawn`.
  std::optional<prediction::Drawn> frame(double now, const InputState& controls, float fraction,
                                         std::span<const Vec2> others);
  const std::optional<prediction::Drawn>& drawn() const { return drawn_; }
  // The cues of the own shots and swings fired since the last call, from the drawn body.
  std::vector<Cue> fired(float melee_reach);

  const prediction::Predictor& predictor() const { return predictor_; }

 private:
  struct Recorded {
    std::uint64_t seq = 0;
    firing::Shooter after;
  };
  void pull(const prediction::StepInput& input, bool show);

  prediction::Predictor predictor_;
  std::vector<WeaponDef> weapons_;  // the client's own, to know a gun the snapshot names
  std::optional<prediction::Drawn> drawn_;
  std::optional<firing::Shooter> gun_;  // after the newest input sent
  std::deque<prediction::StepInput> unacknowledged_;
  std::deque<Recorded> recorded_;    // the gun after each unacknowledged input
  std::deque<std::uint64_t> shown_;  // inputs whose shots were shown, not yet acknowledged
  std::uint32_t to_show_ = 0;        // shots fired since the last `fired`
  Category shown_category_ = Category::Smg;
  bool melee_ = false;
};

}  // namespace tarvex::online_match
