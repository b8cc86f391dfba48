// The client's side of a running online match. The server runs the rules; this keeps the two
// latest snapshots, turns their events into effect cues and kill-feed lines, builds the frame's
// scene (drawing the other players one snapshot interval behind, so they move smoothly between
// snapshots) and, once the match is decided, the results table. In version 5 it also predicts
// the local player's own body and shots (`OwnPlayer`), which are then drawn without waiting.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/match/effects.hpp"
#include "client/match/heard.hpp"
#include "client/match/own_player.hpp"
#include "client/match/report.hpp"
#include "client/match/scene.hpp"
#include "core/content/map.hpp"
#include "core/content/weapons.hpp"
#include "core/net/protocol.hpp"

namespace tarvex::online_match {

// The interval assumed between snapshots when it cannot be measured.
inline constexpr double kDefaultSnapshotInterval = 1.0 / 30.0;
// How long a kill stays in the feed, and how many lines the feed shows.
inline constexpr double kFeedSeconds = 5.0;
inline constexpr std::size_t kFeedLines = 4;
// Reach of a swing when the arsenal has no melee weapon.
inline constexpr float kDefaultMeleeReach = 1.4f;

inline constexpr std::string_view kSomeone = "someone";
inline constexpr std::string_view kBackToRoom = "Back to the room in a moment";

struct TimedSnapshot {
  Snapshot snapshot;
  double arrived = 0.0;  // client clock, seconds
};

struct TimedFeedLine {
  FeedLine line;
  double arrived = 0.0;
};

// The local player's gun as the ear follows it.
heard::Gun gun_of(const PlayerState& me);

class OnlineMatch {
 public:
  // `you` is the local player's id from `match_started`; the chain's categories and the
  // melee reach come from the client's own arsenal.
  OnlineMatch(PlayerId you, MapDef map, const Arsenal& arsenal);
  // A match whose own player is predicted with the tuning the server plays with.
  OnlineMatch(PlayerId you, MapDef map, const Arsenal& arsenal, MovementParams movement);

  // Whether the own player is predicted: inputs then go through `sent`, one per step.
  bool predicting() const { return own_.has_value(); }
  // An input just sent to the server (predicting only).
  void sent(const prediction::StepInput& input);
  // Where the own body is drawn this frame, among the others where they are drawn, with the
  // frame's controls and the part of the current step gone (predicting only; nothing before
  // the first snapshot). Returns the cues of the own shots fired since the last frame.
  std::vector<Cue> predict(double now, const InputState& controls, float fraction,
                           std::vector<heard::Sound>& sounds);
  // Puts the own body and the eye where this frame's prediction drew them.
  void place_me(Scene& scene) const;
  const OwnPlayer* own() const { return own_ ? &*own_ : nullptr; }

  // The cues of the snapshot's events in event order (hand them to the effects right away);
  // stores the snapshot as the latest. `now` is the client clock in seconds. Appends what the
  // snapshot makes heard: the cues' sounds, your death and respawn, reloads, the next weapon,
  // the end of the match and the players' steps.
  std::vector<Cue> receive(Snapshot snapshot, double now, std::vector<heard::Sound>& sounds);

  // Nothing until a snapshot containing the local player has arrived. Borrows `pieces()`;
  // `ping_ms` is left for the application.
  std::optional<Scene> scene(double now) const;
  // The other living players where the scene draws them at `now`.
  std::vector<Vec2> others_drawn(double now) const;

  // Nothing while the latest snapshot has no result or lacks the local player.
  std::optional<MatchReport> report() const;
  // The latest snapshot carries the match's result: no more input is sent.
  bool decided() const { return latest_ && latest_->snapshot.result.has_value(); }

  PlayerId you() const { return you_; }
  // The local player in the latest snapshot, if there.
  const PlayerState* me() const;
  const Snapshot* latest_snapshot() const { return latest_ ? &latest_->snapshot : nullptr; }
  const MapDef& map() const { return map_; }
  std::span<const Piece> pieces() const { return pieces_; }
  std::span<const Category> chain() const { return chain_; }
  std::span<const TimedFeedLine> feed() const { return feed_; }
  float melee_reach() const { return melee_reach_; }

 private:
  MapDef map_;
  std::vector<Piece> pieces_;  // the outer shell, then the map's own pieces
  std::vector<Category> chain_;
  std::vector<TimedFeedLine> feed_;  // every kill of the match, oldest first
  std::optional<TimedSnapshot> previous_;
  std::optional<TimedSnapshot> latest_;
  std::vector<std::pair<PlayerId, heard::Stride>> strides_;
  PlayerId you_ = 0;
  float melee_reach_ = kDefaultMeleeReach;
  std::optional<OwnPlayer> own_;
};

}  // namespace tarvex::online_match
