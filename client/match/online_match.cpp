#include "client/match/online_match.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace tarvex::online_match {
namespace {

// The pointer refers into the snapshot's own list, so it must not be used after that snapshot is
// moved or replaced. Null means the id is not in it.
const PlayerState* find_player(const Snapshot& snapshot, PlayerId id) {
  for (const PlayerState& p : snapshot.players) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

struct Named {
  std::string name;
  Relation relation = Relation::Enemy;
};

// Who a player id is for the feed: an id missing from the snapshot is "someone" on team Red.
Named named(const Snapshot& snapshot, PlayerId id, PlayerId you, const PlayerState* me) {
  const PlayerState* p = find_player(snapshot, id);
  Named out;
  out.name = p ? p->name : std::string(kSomeone);
  const Team team = p ? p->team : Team::Red;
  // The local id is tested first, so it is Me even when missing from the snapshot. Without a local
  // player there is no team to compare, and everyone else counts as an enemy.
  if (id == you) {
    out.relation = Relation::Me;
  } else if (!me) {
    out.relation = Relation::Enemy;
  } else {
    out.relation = team == me->team ? Relation::Ally : Relation::Enemy;
  }
  return out;
}

// When the local player is not in the snapshot, a win by either team reads as the enemy's.
std::string banner_text(const MatchResult& result, const PlayerState* me) {
  if (std::holds_alternative<match_result::Draw>(result)) return "Draw";
  const Team winner = std::get<match_result::Won>(result).team;
  return me && winner == me->team ? "Your team wins" : "Enemy team wins";
}

// Respawn seconds rounded up, as a whole number the text can show.
std::uint32_t whole_seconds_up(float seconds) {
  // Both ends are caught before the cast, because converting an out-of-range value to an integer
  // is undefined. The work is in double since float cannot hold 4294967295 exactly. 2.1 gives 3,
  // and -1.5 gives 0.
  const double up = std::ceil(static_cast<double>(seconds));
  if (!(up > 0.0)) return 0;  // negative, zero or not a number
  if (up >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(up);
}

// Where between the two latest snapshots the other players are drawn: one interval behind.
float interpolation(const TimedSnapshot& previous, const TimedSnapshot& latest, double now) {
  // The floor of a millisecond avoids dividing by zero when two snapshots arrive together. With
  // arrivals at 10.00 and 10.05 and now at 10.06, dt is 0.05 and t is (10.01 - 10.00) / 0.05 =
  // 0.2.
  double dt = std::max(latest.arrived - previous.arrived, 0.001);
  if (std::isinf(dt)) dt = kDefaultSnapshotInterval;
  const double t = ((now - dt) - previous.arrived) / dt;
  // The negated test also sends a t that is not a number to 0, the older snapshot.
  if (!(t > 0.0)) return 0.0f;
  // Capped at 1, so when the next snapshot is late the players stop at their latest known place
  // instead of running past it.
  return static_cast<float>(std::min(t, 1.0));
}

// Another player one snapshot interval behind: `t` of the way from the previous snapshot.
Vec2 drawn_at(const PlayerState& p, const Snapshot* previous, float t) {
  if (!previous) return p.position;
  const PlayerState* before = find_player(*previous, p.id);
  if (!before) return p.position;
  return before->position + (p.position - before->position) * t;
}

// The position comes in separately because other players are drawn at a blended place, not at the
// one in their state.
Body body_of(const PlayerState& p, Vec2 position, Relation relation) {
  Body b;
  b.name = p.name;
  b.position = position;
  b.aim = p.aim;
  b.id = p.id;
  b.health = p.health;
  b.gun = GunLook{p.category, p.mode};
  b.swapping = p.swapping;
  b.relation = relation;
  return b;
}

GameSound end_sound(const MatchResult& result, const PlayerState* me) {
  if (std::holds_alternative<match_result::Draw>(result)) return GameSound::MatchDraw;
  return me && std::get<match_result::Won>(result).team == me->team ? GameSound::MatchWin
                                                                    : GameSound::MatchLoss;
}

}  // namespace

OnlineMatch::OnlineMatch(PlayerId you, MapDef map, const Arsenal& arsenal)
    : map_(std::move(map)), chain_(arsenal.chain), you_(you) {
  // Reads the member, as the map parameter has already been moved from. The shell's pieces go
  // first, followed by the map's own.
  const auto shell = map_.shell();
  pieces_.reserve(shell.size() + map_.pieces.size());
  pieces_.assign(shell.begin(), shell.end());
  pieces_.insert(pieces_.end(), map_.pieces.begin(), map_.pieces.end());
  for (const WeaponDef& w : arsenal.weapons) {
    // The first melee weapon in the arsenal sets the reach for all swing arcs; with none,
    // melee_reach_ keeps its initial value.
    if (w.mode == FireMode::Melee) {
      melee_reach_ = w.range;
      break;
    }
  }
}

OnlineMatch::OnlineMatch(PlayerId you, MapDef map, const Arsenal& arsenal, MovementParams movement)
    : OnlineMatch(you, std::move(map), arsenal) {
  own_.emplace(map_, movement, arsenal);
}

void OnlineMatch::sent(const prediction::StepInput& input) {
  if (own_) own_->sent(input);
}

std::vector<Cue> OnlineMatch::predict(double now, const InputState& controls, float fraction,
                                      std::vector<heard::Sound>& sounds) {
  if (!own_) return {};
  const std::vector<Vec2> others = others_drawn(now);
  own_->frame(now, controls, fraction, others);
  std::vector<Cue> cues = own_->fired(melee_reach_);
  heard::of(cues, sounds);
  return cues;
}

void OnlineMatch::place_me(Scene& scene) const {
  if (!own_ || !own_->drawn() || !own_->drawn()->alive) return;
  const prediction::Drawn& drawn = *own_->drawn();
  const PlayerState* me = this->me();
  if (!me || !me->alive) return;  // the snapshot has the last word on being down
  scene.eye = drawn.position;
  if (scene.me) {
    scene.me->position = drawn.position;
    scene.me->aim = drawn.facing;
  }
}

const PlayerState* OnlineMatch::me() const {
  return latest_ ? find_player(latest_->snapshot, you_) : nullptr;
}

heard::Gun gun_of(const PlayerState& me) {
  return {me.ammo, me.mode, me.reload_progress.has_value(), me.slot, me.alive};
}

std::vector<Cue> OnlineMatch::receive(Snapshot snapshot, double now,
                                      std::vector<heard::Sound>& sounds) {
  const PlayerState* me = find_player(snapshot, you_);
  const PlayerState* me_before = this->me();
  bool my_pan_kill = false;

  std::vector<Cue> cues;
  cues.reserve(snapshot.events.size());
  for (const MatchEvent& event : snapshot.events) {
    if (const auto* shot = std::get_if<match_event::Shot>(&event)) {
      if (shot->player == you_ && own_ && own_->shown(shot->seq)) continue;
      cues.push_back(
          cue::Shot{shot->category, shot->player == you_, shot->muzzle, shot->direction});
    } else if (const auto* swing = std::get_if<match_event::Swing>(&event)) {
      if (swing->player == you_ && own_ && own_->shown(swing->seq)) continue;
      cues.push_back(
          cue::Swing{swing->player == you_, swing->origin, swing->direction, melee_reach_});
    } else if (const auto* impact = std::get_if<match_event::Impact>(&event)) {
      cues.push_back(cue::Impact{impact->at});
    } else if (const auto* hit = std::get_if<match_event::Hit>(&event)) {
      cues.push_back(cue::Hit{hit->by == you_, hit->victim == you_, hit->at, hit->victim,
                              hit->direction, hit->damage});
    } else if (const auto* kill = std::get_if<match_event::Kill>(&event)) {
      cues.push_back(cue::Kill{kill->killer == you_, kill->at});
      if (kill->victim == you_) sounds.push_back({GameSound::Death, std::nullopt});
      if (kill->killer == you_ && me && me->mode == FireMode::Melee) my_pan_kill = true;
      Named killer = named(snapshot, kill->killer, you_, me);
      Named victim = named(snapshot, kill->victim, you_, me);
      feed_.push_back({FeedLine{std::move(killer.name), std::move(victim.name), killer.relation,
                                victim.relation},
                       now});
    } else if (const auto* weapon = std::get_if<match_event::NewWeapon>(&event)) {
      if (weapon->player == you_) {
        sounds.push_back({GameSound::NewWeapon, std::nullopt});
        cues.push_back(cue::Notice{fmt::format("Kill!  Next: {}  ({}/{})", weapon->name,
                                               weapon->slot + 1, chain_.size())});
      }
    } else if (const auto* over = std::get_if<match_event::Over>(&event)) {
      cues.push_back(cue::Banner{banner_text(over->result, me)});
      if (my_pan_kill) sounds.push_back({GameSound::PanWin, std::nullopt});
      sounds.push_back({end_sound(over->result, me), std::nullopt});
    } else if (const auto* respawn = std::get_if<match_event::Respawn>(&event)) {
      // Nothing to show, but heard: yours in the middle, others' where they appear.
      const PlayerState* p = find_player(snapshot, respawn->player);
      if (respawn->player == you_) {
        sounds.push_back({GameSound::Respawn, std::nullopt});
      } else if (p) {
        sounds.push_back({GameSound::Respawn, p->position});
      }
    }
  }
  heard::of(cues, sounds);
  if (me && me_before) heard::reload(gun_of(*me_before), gun_of(*me), sounds);
  if (latest_) {
    // The match clock says how long the way took; arrival times jitter with the network, and
    // a sprint judged from them would come and go.
    const float played = latest_->snapshot.time_left - snapshot.time_left;
    const float dt = std::isfinite(played) && played > 0.0f
                         ? played
                         : static_cast<float>(now - latest_->arrived);
    for (const PlayerState& p : snapshot.players) {
      const PlayerState* before = find_player(latest_->snapshot, p.id);
      if (!before || !p.alive || !before->alive) continue;
      auto it = std::find_if(strides_.begin(), strides_.end(),
                             [&](const auto& s) { return s.first == p.id; });
      if (it == strides_.end()) it = strides_.insert(strides_.end(), {p.id, heard::Stride{}});
      if (auto footstep = heard::step(it->second, before->position, p.position, dt)) {
        if (p.id == you_) footstep->level *= heard::kOwnStepLevel;
        sounds.push_back(*footstep);
      }
    }
  }

  if (own_ && me) own_->receive(*me);
  previous_ = std::move(latest_);
  latest_ = TimedSnapshot{std::move(snapshot), now};
  return cues;
}

std::vector<Vec2> OnlineMatch::others_drawn(double now) const {
  std::vector<Vec2> out;
  if (!latest_) return out;
  const float t = previous_ ? interpolation(*previous_, *latest_, now) : 0.0f;
  for (const PlayerState& p : latest_->snapshot.players) {
    if (p.id == you_ || !p.alive) continue;
    out.push_back(drawn_at(p, previous_ ? &previous_->snapshot : nullptr, t));
  }
  return out;
}

std::optional<Scene> OnlineMatch::scene(double now) const {
  if (!latest_) return std::nullopt;
  const Snapshot& latest = latest_->snapshot;
  const PlayerState* me = find_player(latest, you_);
  if (!me) return std::nullopt;

  Scene s;
  s.pieces = pieces_;
  s.half_size = map_.size * 0.5f;
  s.eye = me->position;

  const float t = previous_ ? interpolation(*previous_, *latest_, now) : 0.0f;
  s.bodies.reserve(latest.players.size());
  for (const PlayerState& p : latest.players) {
    if (p.id == you_ || !p.alive) continue;
    const Vec2 position = drawn_at(p, previous_ ? &previous_->snapshot : nullptr, t);
    s.bodies.push_back(body_of(p, position, p.team == me->team ? Relation::Ally : Relation::Enemy));
  }
  if (me->alive) s.me = body_of(*me, me->position, Relation::Me);
  place_me(s);

  s.bullets.reserve(latest.bullets.size());
  for (const BulletState& b : latest.bullets) s.bullets.push_back({b.position, b.direction});

  s.weapon = me->weapon;
  s.reload_progress = me->reload_progress;
  s.ammo = me->ammo;
  s.magazine = me->magazine;
  s.swapping = me->swapping;
  s.mode = me->mode;
  s.category = me->category;
  // The server's slot is outside input: a slot past the chain names its last one.
  s.slot = chain_.empty() ? 0 : std::min<std::size_t>(me->slot, chain_.size() - 1);
  s.chain = chain_;
  if (me->next_weapon && s.slot + 1 < chain_.size()) {
    s.next_weapon = NextWeapon{*me->next_weapon, chain_[s.slot + 1]};
  }

  // The last four kills younger than five seconds, oldest first.
  std::size_t shown = 0;
  auto first = feed_.end();
  for (auto it = feed_.end(); it != feed_.begin() && shown < kFeedLines;) {
    --it;
    if (now - it->arrived < kFeedSeconds) {
      first = it;
      ++shown;
    }
  }
  s.feed.reserve(shown);
  for (auto it = first; it != feed_.end(); ++it) {
    if (now - it->arrived < kFeedSeconds) s.feed.push_back(it->line);
  }

  if (latest.result) {
    s.message = std::string(kBackToRoom);
  } else if (!me->alive) {
    s.message = fmt::format("Respawning in {}", whole_seconds_up(me->respawn_in));
  }

  Score score;
  score.chain_length = chain_.size();
  score.time_left = latest.time_left;
  score.red_kills = latest.red_kills;
  score.blue_kills = latest.blue_kills;
  for (const PlayerState& p : latest.players) {
    auto& best = p.team == Team::Red ? score.red_best : score.blue_best;
    best = std::max(best, p.kills);
  }
  score.team = me->team;
  s.score = score;
  return s;
}

std::optional<MatchReport> OnlineMatch::report() const {
  if (!latest_ || !latest_->snapshot.result) return std::nullopt;
  const Snapshot& latest = latest_->snapshot;
  const PlayerState* me = find_player(latest, you_);
  if (!me) return std::nullopt;

  MatchReport out;
  const MatchResult& result = *latest.result;
  if (std::holds_alternative<match_result::Draw>(result)) {
    out.title = "DRAW";
  } else {
    out.title = std::get<match_result::Won>(result).team == me->team ? "VICTORY" : "DEFEAT";
  }

  // Sorts pointers rather than copies of the players. They stay valid because nothing here changes
  // latest_.
  std::vector<const PlayerState*> order;
  order.reserve(latest.players.size());
  for (const PlayerState& p : latest.players) order.push_back(&p);
  const Team local = me->team;
  // The local team comes first whatever its kills: a team-mate with 1 kill is above an enemy with
  // 20. Within a team more kills come first, then the name, and full ties keep the snapshot's
  // order.
  std::stable_sort(order.begin(), order.end(), [local](const PlayerState* a, const PlayerState* b) {
    const bool a_local = a->team == local;
    const bool b_local = b->team == local;
    if (a_local != b_local) return a_local;
    if (a->kills != b->kills) return a->kills > b->kills;
    return a->name < b->name;
  });

  out.rows.reserve(order.size());
  for (const PlayerState* p : order) {
    StatRow row;
    row.name = p->name;
    // Deaths count as at least 1 to avoid dividing by zero: 5 kills and no deaths show 5.00, 5
    // kills and 2 deaths 2.50.
    const float kd =
        static_cast<float>(p->kills) / static_cast<float>(std::max<std::uint32_t>(p->deaths, 1));
    row.kd = fmt::format("{:.2f}", kd);
    row.streak_badge = p->best_streak >= 3;
    row.best_streak = p->best_streak;
    row.kills = p->kills;
    row.deaths = p->deaths;
    row.assists = p->assists;
    row.relation = p->id == you_      ? Relation::Me
                   : p->team == local ? Relation::Ally
                                      : Relation::Enemy;
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace tarvex::online_match
