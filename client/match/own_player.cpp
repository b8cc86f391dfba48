#include "client/match/own_player.hpp"

#include <algorithm>
#include <utility>

#include "client/match/predicted_shot.hpp"

namespace tarvex::online_match {

OwnPlayer::OwnPlayer(const MapDef& map, MovementParams movement, const Arsenal& arsenal)
    : predictor_(map, movement), weapons_(arsenal.weapons) {}

void OwnPlayer::pull(const prediction::StepInput& input, bool show) {
  if (!gun_) return;
  const auto fired = prediction::fire_through(*gun_, std::span(&input, 1));
  gun_ = fired.front().after;
  recorded_.push_back({input.seq, *gun_});
  if (!show || fired.front().shots == 0) return;
  to_show_ += fired.front().shots;
  shown_category_ = gun_->gun.category;
  melee_ = gun_->gun.mode == FireMode::Melee;
  if (shown_.empty() || shown_.back() != input.seq) shown_.push_back(input.seq);
}

void OwnPlayer::sent(const prediction::StepInput& input) {
  predictor_.sent(input);
  unacknowledged_.push_back(input);
  pull(input, true);
  // The same bound as the predictor's: beyond it the oldest are no longer any use.
  while (unacknowledged_.size() > prediction::kMostUnacknowledged) unacknowledged_.pop_front();
  while (recorded_.size() > prediction::kMostUnacknowledged) recorded_.pop_front();
  while (shown_.size() > prediction::kMostUnacknowledged) shown_.pop_front();
}

void OwnPlayer::receive(const PlayerState& me) {
  predictor_.receive(me, me.input_seq);
  std::optional<firing::Shooter> recorded;
  if (me.input_seq) {
    const std::uint64_t through = *me.input_seq;
    for (const Recorded& r : recorded_) {
      if (r.seq == through) recorded = r.after;
    }
    const auto done = [through](std::uint64_t seq) { return seq <= through; };
    while (!unacknowledged_.empty() && done(unacknowledged_.front().seq)) {
      unacknowledged_.pop_front();
    }
    while (!recorded_.empty() && done(recorded_.front().seq)) recorded_.pop_front();
    // A shot the server has not confirmed by now never happened; nothing follows it.
    while (!shown_.empty() && done(shown_.front())) shown_.pop_front();
  }
  // The snapshot's gun, carried through what it has not applied yet without showing it again.
  const auto def = std::find_if(weapons_.begin(), weapons_.end(),
                                [&](const WeaponDef& w) { return w.name == me.weapon; });
  gun_ = def == weapons_.end() ? std::nullopt : prediction::gun_at(me, *def, recorded);
  recorded_.clear();
  for (const prediction::StepInput& input : unacknowledged_) pull(input, false);
}

bool OwnPlayer::shown(std::optional<std::uint64_t> seq) const {
  return seq && std::find(shown_.begin(), shown_.end(), *seq) != shown_.end();
}

std::optional<prediction::Drawn> OwnPlayer::frame(double now, const InputState& controls,
                                                  float fraction, std::span<const Vec2> others) {
  drawn_ = predictor_.frame(now, controls, fraction, others);
  return drawn_;
}

std::vector<Cue> OwnPlayer::fired(float melee_reach) {
  std::vector<Cue> out;
  const std::uint32_t count = std::exchange(to_show_, 0);
  if (!drawn_ || !drawn_->alive) return out;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (melee_) {
      out.push_back(cue::Swing{true, drawn_->position, drawn_->facing, melee_reach});
    } else {
      out.push_back(cue::Shot{shown_category_, true,
                              firing::muzzle(drawn_->position, drawn_->facing), drawn_->facing});
    }
  }
  return out;
}

}  // namespace tarvex::online_match
