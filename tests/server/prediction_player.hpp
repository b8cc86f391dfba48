// The player the prediction tests make of the App: it walks, sprints, chases the one standing
// player or the nearest bot, fires, stands still and presses a key, frame after frame at the
// wall clock's pace, and keeps what each frame showed against what the server said.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "client/app/screens.hpp"
#include "core/content/builtin.hpp"
#include "core/rules/bodies.hpp"
#include "core/versus/moving.hpp"
#include "tests/server/prediction_fixture.hpp"

namespace tarvex::testing::playing {

using platform::Key;
using WallClock = std::chrono::steady_clock;

constexpr float kFar = std::numeric_limits<float>::infinity();
// How long a body that came near can still be the cause of a correction: a round trip of
// 150 ms, the snapshot interval the others are drawn behind, and some slack.
constexpr double kNearWindow = 0.3;
constexpr float kRoundTrip = 0.15f;

struct Near {
  double at = 0.0;
  float moving = kFar;    // the nearest other body that moved since the snapshot before
  float standing = kFar;  // the nearest that did not
};

struct Figures {
  // Acknowledged inputs whose predicted position was compared with the server's.
  std::size_t compared = 0;
  float worst_error = 0.0f;
  std::vector<std::string> misses;
  // Corrections in pixels, by what was near.
  std::vector<double> away, by_standing, all;
  std::size_t by_moving = 0;
  // Frame-to-frame movement of the drawn body beyond sprinting for the time the frame took.
  float worst_jump = 0.0f;
  float worst_jump_away = 0.0f;  // with no moving body near
  std::size_t respawns = 0;
  int presses = 0, moved_at_once = 0;
  std::size_t frames = 0;
  std::vector<std::string> notes;
};

inline double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

inline double largest(const std::vector<double>& v) {
  return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

inline constexpr Key kMoves[] = {Key::W, Key::A, Key::S, Key::D};

inline Vec2 direction_of(Key k) {
  switch (k) {
    case Key::A:
      return {-1.0f, 0.0f};
    case Key::D:
      return {1.0f, 0.0f};
    case Key::W:
      return {0.0f, -1.0f};
    default:
      return {0.0f, 1.0f};
  }
}

// A key whose way from `at` is open for a good stride, toward the middle of the floor first.
inline Key open_way(Vec2 at) {
  static const auto solid = versus::solid_of(builtin::map("hangar").value());
  const Key across = at.x > 0.0f ? Key::A : Key::D;
  const Key along = at.z > 0.0f ? Key::W : Key::S;
  const bool x_first = std::abs(at.x) > std::abs(at.z);
  for (const Key k :
       {x_first ? across : along, x_first ? along : across, Key::A, Key::D, Key::W, Key::S}) {
    const Vec2 to = bodies::walk(at, direction_of(k) * 5.0f, 0.1f, {}, solid);
    if (length(to - at) > 0.4f) return k;
  }
  return across;
}

// One segment of the way the test plays, two seconds each, in turn.
// Standing still and pressing comes well after the chase, which often ends in a knock-out; the
// chase lasts two segments, long enough to reach the one standing player from afar.
enum class Plan { East, StillThenPress, South, West, North, Chase };
constexpr Plan kPlans[] = {Plan::East,  Plan::StillThenPress, Plan::South, Plan::Chase,
                           Plan::Chase, Plan::StillThenPress, Plan::West,  Plan::North,
                           Plan::Chase, Plan::Chase};
// The room's second human, who joins and never moves: a standing body to walk into.
constexpr std::string_view kStanding = "Standy";
constexpr double kSegment = 2.0;

class Player {
 public:
  Player(AppDriver& d, float fps, MovementParams movement)
      : d_(d), period_(1.0 / static_cast<double>(fps)), movement_(movement) {
    metres_per_pixel_ =
        screens::kVisibleFloor / static_cast<float>(d_.canvas().screen_size().height);
    near_enough_ = bodies::kKeepApart + movement_.sprint_speed * versus::kStepTime;
    // A correction comes from any step of the replay, and the inputs not yet acknowledged reach
    // a round trip's sprint ahead of the body drawn.
    near_a_correction_ = bodies::kKeepApart + movement_.sprint_speed * kRoundTrip;
  }

  // Plays until the results show; false when they never do.
  bool play_to_the_result() {
    const auto start = WallClock::now();
    auto next = start;
    while (WallClock::now() - start < std::chrono::seconds(90)) {
      const double t = std::chrono::duration<double>(WallClock::now() - start).count();
      const auto pressed = drive(t);
      d_.frame();
      if (results(d_)) return true;
      look(pressed);
      next +=
          std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(period_));
      std::this_thread::sleep_until(next);
      if (WallClock::now() > next + std::chrono::milliseconds(100))
        next = WallClock::now();  // a stall: no catching up
    }
    return false;
  }

  const Figures& figures() const { return figures_; }

 private:
  // Sets this frame's keys and mouse; the key just pressed to see the body answer, if any.
  std::optional<Key> drive(double t) {
    platform::Input& input = d_.input();
    const auto segment = static_cast<std::size_t>(t / kSegment);
    const double into = t - static_cast<double>(segment) * kSegment;
    const Plan plan = kPlans[segment % std::size(kPlans)];
    input.mouse = {640.0f + 300.0f * static_cast<float>(std::cos(t)),
                   420.0f + 250.0f * static_cast<float>(std::sin(t))};
    std::vector<Key> keys;
    bool fire = false;
    switch (plan) {
      case Plan::East:
        keys = {Key::D};
        break;
      case Plan::South:
        keys = {Key::S, Key::LeftShift};
        break;
      case Plan::West:
        keys = {Key::A};
        fire = true;  // the own shots shown at once
        break;
      case Plan::North:
        keys = {Key::W, Key::LeftShift};
        break;
      case Plan::Chase:
        keys = chase();
        keys.push_back(Key::LeftShift);
        break;
      case Plan::StillThenPress:
        if (pressed_in_ == segment) keys = {*pressed_key_};
        break;
    }
    if (fire) {
      if (!input.held(platform::MouseButton::Left)) input.press(platform::MouseButton::Left);
    } else {
      input.release(platform::MouseButton::Left);
    }
    hold(input, keys);
    if (plan == Plan::StillThenPress && into >= 1.0 && pressed_in_ != segment && me_alive_ &&
        settled_ && held_none(input)) {
      pressed_in_ = segment;
      pressed_key_ = open_way(drawn_.value_or(Vec2{}));
      input.press(*pressed_key_);
      return pressed_key_;
    }
    return std::nullopt;
  }

  static bool held_none(const platform::Input& input) {
    return std::none_of(std::begin(kMoves), std::end(kMoves), [&](Key k) { return input.held(k); });
  }

  // Holds exactly `keys`, turning in one frame: the hardest turn for the drawn body.
  static void hold(platform::Input& input, const std::vector<Key>& keys) {
    const auto wanted = [&](Key k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
    for (const Key k : kMoves) {
      if (input.held(k) && !wanted(k)) input.release(k);
      if (!input.held(k) && wanted(k)) input.press(k);
    }
    if (wanted(Key::LeftShift) && !input.held(Key::LeftShift)) input.press(Key::LeftShift);
    if (!wanted(Key::LeftShift)) input.release(Key::LeftShift);
  }

  // The keys that walk at the standing player, or else the nearest other body: into it, once
  // there.
  std::vector<Key> chase() {
    const auto* m = match_of(d_);
    const PlayerState* me = m ? m->me() : nullptr;
    if (!me) return {};
    const Snapshot* latest = m->latest_snapshot();
    if (!latest) return {};
    std::optional<Vec2> target;
    for (const PlayerState& p : latest->players) {
      if (p.id == me->id || !p.alive) continue;
      if (p.name == kStanding) {
        target = p.position;
        break;
      }
      if (!target || length(p.position - me->position) < length(*target - me->position)) {
        target = p.position;
      }
    }
    if (!target) return {};
    const Vec2 to = *target - me->position;
    std::vector<Key> keys;
    if (to.x > 0.2f) keys.push_back(Key::D);
    if (to.x < -0.2f) keys.push_back(Key::A);
    if (to.z > 0.2f) keys.push_back(Key::S);
    if (to.z < -0.2f) keys.push_back(Key::W);
    return keys;
  }

  // What this frame showed.
  void look(std::optional<Key> pressed) {
    auto* m = match_of(d_);
    const auto* own_player = m ? m->own() : nullptr;
    if (!own_player) return;
    const PlayerState* me = m->me();
    const Snapshot* snapshot = m->latest_snapshot();
    if (!me || !snapshot) return;
    ++figures_.frames;
    const auto now = WallClock::now();
    const double t = std::chrono::duration<double>(now.time_since_epoch()).count();
    const std::uint64_t newest = d_.app().link.clock.next_seq();  // one past the newest sent

    if (snapshot->time_left != last_time_left_) {
      last_time_left_ = snapshot->time_left;
      take_snapshot(*snapshot, *me, t, newest);
    }

    const auto& own = *own_player;
    const auto& seen = own.drawn();
    if (seen && seen->alive) {
      // Where the prediction meets the others: at their drawn places, a snapshot behind.
      Near here{t};
      for (const Vec2 p : m->others_drawn(d_.now())) {
        here.moving = std::min(here.moving, length(p - seen->position));
      }
      near_.push_back(here);
    }
    if (const auto predicted = own.predictor().predicted(); predicted && newest > 0) {
      predicted_at_[newest - 1] = predicted->position;
    }
    const bool settled = newest > respawn_guard_;
    settled_ = settled;
    const auto& drawn = own.drawn();
    if (drawn && drawn->alive && drawn->correction && settled) {
      const double px = length(*drawn->correction) / metres_per_pixel_;
      const Near near = nearest_lately(t);
      figures_.all.push_back(px);
      if (px > 1.0 && figures_.notes.size() < 20) {
        figures_.notes.push_back(
            fmt::format("correction {:.2f} px at input {}, moving body {:.2f} m "
                        "away, standing one {:.2f} m",
                        px, newest, near.moving, near.standing));
      }
      if (near.moving < near_a_correction_) {
        ++figures_.by_moving;
      } else if (near.standing < near_a_correction_) {
        figures_.by_standing.push_back(px);
      } else {
        figures_.away.push_back(px);
      }
    }
    const std::optional<Vec2> shown =
        drawn && drawn->alive && me->alive ? std::optional(drawn->position) : std::nullopt;
    if (shown && drawn_ && settled) {
      const float elapsed = std::chrono::duration<float>(now - drawn_when_).count();
      const float beyond = length(*shown - *drawn_) - movement_.sprint_speed * elapsed;
      figures_.worst_jump = std::max(figures_.worst_jump, beyond);
      if (nearest_lately(t).moving >= near_a_correction_) {
        figures_.worst_jump_away = std::max(figures_.worst_jump_away, beyond);
        if (beyond > 0.05f && figures_.notes.size() < 30) {
          figures_.notes.push_back(fmt::format(
              "jump {:.3f} m beyond sprinting at input {}, frame {:.4f} s, fraction {:.3f}, "
              "correction {}, standing body {:.2f} m",
              beyond, newest, elapsed, d_.app().link.clock.fraction(),
              drawn->correction ? length(*drawn->correction) : -1.0f, nearest_lately(t).standing));
        }
      }
      if (pressed) {
        ++figures_.presses;
        const Vec2 moved = *shown - *drawn_;
        if (dot(moved, direction_of(*pressed)) > 1e-3f) {
          ++figures_.moved_at_once;
        } else {
          figures_.notes.push_back(fmt::format("press {}: moved ({}, {}), fraction {}", newest,
                                               moved.x, moved.z, d_.app().link.clock.fraction()));
        }
      }
    }
    drawn_ = shown;
    drawn_when_ = now;
    me_alive_ = me->alive;
  }

  void take_snapshot(const Snapshot& snapshot, const PlayerState& me, double t,
                     std::uint64_t newest) {
    Near near{t};
    std::map<PlayerId, Vec2> positions;
    for (const PlayerState& p : snapshot.players) {
      if (p.id == me.id || !p.alive) continue;
      positions[p.id] = p.position;
      const auto before = others_.find(p.id);
      const bool moved = before == others_.end() || length(before->second - p.position) > 1e-4f;
      float& nearest = moved ? near.moving : near.standing;
      nearest = std::min(nearest, length(p.position - me.position));
    }
    others_ = std::move(positions);
    near_.push_back(near);
    while (!near_.empty() && near_.front().at < t - kNearWindow) near_.pop_front();

    if (!me.alive) {
      was_down_ = true;
    } else if (was_down_) {
      // Inputs sent while down are replayed from the new spawn; a second's worth is left out.
      was_down_ = false;
      ++figures_.respawns;
      respawn_guard_ = newest + versus::kStepsPerSecond;
    }
    if (!me.input_seq || me.input_seq == last_ack_) return;
    last_ack_ = me.input_seq;
    const std::uint64_t seq = *me.input_seq;
    const auto it = predicted_at_.find(seq);
    const Near lately = nearest_lately(t);
    if (it != predicted_at_.end() && me.alive && seq > respawn_guard_ &&
        lately.moving >= near_enough_) {
      ++figures_.compared;
      const float error = length(me.position - it->second);
      figures_.worst_error = std::max(figures_.worst_error, error);
      if (error > 0.01f && figures_.misses.size() < 10) {
        figures_.misses.push_back(fmt::format("input {}: predicted ({}, {}), server ({}, {})", seq,
                                              it->second.x, it->second.z, me.position.x,
                                              me.position.z));
      }
    }
    predicted_at_.erase(predicted_at_.begin(), predicted_at_.upper_bound(seq));
  }

  Near nearest_lately(double t) const {
    Near out{t};
    for (const Near& n : near_) {
      out.moving = std::min(out.moving, n.moving);
      out.standing = std::min(out.standing, n.standing);
    }
    return out;
  }

  AppDriver& d_;
  double period_;
  MovementParams movement_;
  float metres_per_pixel_ = 0.0f;
  float near_enough_ = 0.0f;
  float near_a_correction_ = 0.0f;
  std::optional<std::size_t> pressed_in_;
  std::optional<Key> pressed_key_;
  bool me_alive_ = false;
  bool settled_ = false;
  std::optional<Vec2> drawn_;
  WallClock::time_point drawn_when_;
  float last_time_left_ = -1.0f;
  std::map<PlayerId, Vec2> others_;
  std::deque<Near> near_;
  std::map<std::uint64_t, Vec2> predicted_at_;
  std::optional<std::uint64_t> last_ack_;
  bool was_down_ = false;
  std::uint64_t respawn_guard_ = 0;
  Figures figures_;
};

}  // namespace tarvex::testing::playing
