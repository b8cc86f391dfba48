#include "client/match/predictor.hpp"

#include <algorithm>
#include <utility>

#include "core/rules/bodies.hpp"

namespace tarvex::prediction {

Predictor::Predictor(const MapDef& map, MovementParams movement)
    : solid_(versus::solid_of(map)), floor_size_(map.size), movement_(movement) {}

void Predictor::sent(const StepInput& input) {
  held_ = versus::hold(held_, input.input, floor_size_);
  pending_.push_back({input.seq, held_});
  if (pending_.size() > kMostUnacknowledged) pending_.pop_front();
  sent_through_ = input.seq + 1;
}

void Predictor::receive(const PlayerState& me, std::optional<std::uint64_t> input_seq) {
  base_ = Base{{me.position, me.aim}, me.alive};
  fresh_ = true;
  if (input_seq) acknowledge(*input_seq);
}

void Predictor::acknowledge(std::uint64_t input_seq) {
  while (!pending_.empty() && pending_.front().seq <= input_seq) pending_.pop_front();
}

versus::Pose Predictor::replay(versus::Pose from, std::uint64_t first_seq,
                               std::span<const Vec2> others) const {
  for (const Pending& p : pending_) {
    if (p.seq >= first_seq) from = versus::move_step(from, p.controls, movement_, others, solid_);
  }
  return from;
}

Vec2 Predictor::easing(double now) const {
  const double left = 1.0 - (now - ease_start_) / kEaseTime;
  if (!(left > 0.0)) return {};
  return ease_from_ * static_cast<float>(std::min(left, 1.0));
}

std::optional<Drawn> Predictor::frame(double now, const InputState& controls, float fraction,
                                      std::span<const Vec2> others) {
  if (!base_) return std::nullopt;
  const bool fresh = std::exchange(fresh_, false);
  if (!base_->alive) {
    // Nothing to predict while down, and the way back is a respawn, which is never eased.
    last_.reset();
    ease_from_ = {};
    last_at_.reset();
    held_back_ = {};
    return Drawn{base_->pose.position, base_->pose.facing, false, std::nullopt};
  }

  const versus::Pose now_pose = replay(base_->pose, 0, others);
  Drawn out;
  if (fresh && last_) {
    // What the frame would have drawn without the snapshot: the former prediction carried
    // through the inputs sent since.
    const versus::Pose before = replay(last_->pose, last_->through, others);
    const Vec2 jump = now_pose.position - before.position;
    out.correction = jump;
    if (length(jump) > kSnapDistance) {
      ease_from_ = {};
    } else {
      ease_from_ = easing(now) - jump;
      ease_start_ = now;
    }
  } else if (!last_) {
    ease_from_ = {};
  }
  last_ = Predicted{now_pose, sent_through_};

  const InputState held = versus::hold(held_, controls, floor_size_);
  const float part = std::clamp(fraction, 0.0f, 1.0f);
  Vec2 at = now_pose.position;
  if (part > 0.0f) {
    at = bodies::walk(at, bodies::velocity(held, movement_), part * versus::kStepTime, others,
                      solid_);
  }
  if (last_at_) {
    // The motion since the last frame; a correction is the easing's to draw, and a snap is
    // drawn at once.
    Vec2 moved = at - *last_at_;
    if (out.correction && length(*out.correction) > kSnapDistance) {
      moved = {};
      held_back_ = {};
    } else if (out.correction) {
      moved = moved - *out.correction;
    }
    // The body is drawn a step ahead of the inputs sent, so that a press shows in its own
    // frame; turning back undoes that lead and the new step at once, up to two steps in one
    // frame. No frame draws more than a sprinting step: the rest is held back and caught up
    // in the frames after.
    const Vec2 wanted = moved + held_back_;
    const float most = kMostDrawnPerFrame * movement_.sprint_speed * versus::kStepTime;
    const float len = length(wanted);
    held_back_ = len > most ? wanted - wanted * (most / len) : Vec2{};
  }
  last_at_ = at;
  out.position = at - held_back_ + easing(now);
  out.facing = bodies::turn(now_pose.facing, at, held.aim_at);
  out.alive = true;
  return out;
}

std::optional<versus::Pose> Predictor::predicted() const {
  if (!last_) return std::nullopt;
  return last_->pose;
}

void Predictor::reset() {
  pending_.clear();
  held_ = {};
  sent_through_ = 0;
  base_.reset();
  fresh_ = false;
  last_.reset();
  ease_from_ = {};
  last_at_.reset();
  held_back_ = {};
}

}  // namespace tarvex::prediction
