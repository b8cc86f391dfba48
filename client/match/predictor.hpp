// The local player's own body in an online match, drawn where its inputs take it rather than
// where the last snapshot left it. Each frame starts again from the latest snapshot's own state
// and re-applies the inputs the server has not applied yet with the match's own step
// (`versus::move_step`), then runs the part of the current step already elapsed with the held
// controls. A snapshot that disagrees with the prediction moves the body; that jump is eased
// out over a short time rather than shown at once, unless it is as far as a respawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "client/match/input_clock.hpp"
#include "core/content/map.hpp"
#include "core/content/weapons.hpp"
#include "core/net/protocol.hpp"
#include "core/rules/collision.hpp"
#include "core/versus/moving.hpp"

namespace tarvex::prediction {

// Two seconds of inputs. When the server acknowledges none for longer, the oldest are
// forgotten: the replay then applies only the newest ones from the snapshot's position, so the
// body falls behind its inputs until acknowledgements catch up, rather than the cost growing.
inline constexpr std::size_t kMostUnacknowledged = 2 * versus::kStepsPerSecond;
// A correction is eased out over this long, seconds.
inline constexpr double kEaseTime = 0.1;
// A correction longer than this, metres, is shown at once rather than eased: some eighteen
// sprinting steps, far beyond what a missed push or an input the server repeated or dropped
// makes, so only a jump such as a teleport reaches it. A respawn is never eased at all.
inline constexpr float kSnapDistance = 2.0f;

// No frame moves the drawn body farther than this part of a sprinting step (bar a snap or
// a respawn), so that turning on the spot never leaps; what it holds back is caught up after.
inline constexpr float kMostDrawnPerFrame = 0.999f;

struct Drawn {
  Vec2 position;  // where the own body is drawn and seen from
  Vec2 facing{0.0f, 1.0f};
  bool alive = false;
  // When a snapshot was applied since the previous frame: the jump it made of the predicted
  // position (before easing) at the newest input, snapshot's minus the former prediction's.
  std::optional<Vec2> correction;
};

class Predictor {
 public:
  // `movement` is the tuning the match plays with, which the server names.
  Predictor(const MapDef& map, MovementParams movement);

  // An input just sent, in the clock's order.
  void sent(const StepInput& input);
  // The latest snapshot's own state and the last of this player's inputs the match had applied
  // for it (none before the first); inputs up to it are dropped.
  void receive(const PlayerState& me, std::optional<std::uint64_t> input_seq);
  // Drops the inputs up to and including `input_seq`.
  void acknowledge(std::uint64_t input_seq);

  // The own body for a frame at `now` (seconds): the prediction among the other living bodies
  // at `others` (where they are drawn, the own body not among them), advanced by `fraction` of a
  // step with the frame's `controls`, plus what is left of easing out the last correction. Nothing
  // before the first snapshot; the snapshot's own state as it is while the player is down.
  std::optional<Drawn> frame(double now, const InputState& controls, float fraction,
                             std::span<const Vec2> others);

  // The predicted pose after the newest input as of the last frame (no fraction, no easing).
  std::optional<versus::Pose> predicted() const;
  std::size_t unacknowledged() const { return pending_.size(); }
  // A new connection: inputs and snapshots so far are forgotten.
  void reset();

 private:
  struct Pending {
    std::uint64_t seq = 0;
    InputState controls;  // the held controls after this input, as the match holds them
  };
  struct Base {
    versus::Pose pose;
    bool alive = false;
  };
  struct Predicted {
    versus::Pose pose;
    std::uint64_t through = 0;  // one past the newest input applied
  };

  versus::Pose replay(versus::Pose from, std::uint64_t first_seq,
                      std::span<const Vec2> others) const;
  Vec2 easing(double now) const;

  std::vector<collision::Box> solid_;
  Vec2 floor_size_;
  MovementParams movement_;
  InputState held_;  // after the newest input sent
  std::deque<Pending> pending_;
  std::uint64_t sent_through_ = 0;  // one past the newest input sent
  std::optional<Base> base_;
  bool fresh_ = false;  // a snapshot arrived since the last frame
  std::optional<Predicted> last_;
  std::optional<Vec2> last_at_;  // the predicted place drawn from, at the last frame
  Vec2 held_back_;               // of the motion since, what no frame has drawn yet
  Vec2 ease_from_;               // what the easing added at `ease_start_`, shrinking to nothing
  double ease_start_ = 0.0;
};

}  // namespace tarvex::prediction
