// Writing version-5 deltas: the rounding both ends agree on, and what changed between two
// rounded snapshots in the fewest bytes the notation allows.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>
#include <vector>

#include "core/net/delta.hpp"
#include "core/net/emitter.hpp"
#include "core/rules/bodies.hpp"

namespace tarvex::net {
namespace delta_detail {
namespace {

// Computed once, so every facing of a number is the very same pair of reals.
const std::array<Vec2, kTurnSteps>& facings() {
  static const auto table = [] {
    std::array<Vec2, kTurnSteps> t{};
    for (std::uint32_t i = 0; i < kTurnSteps; ++i) {
      const double a = 2.0 * std::numbers::pi * i / kTurnSteps;
      t[i] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    return t;
  }();
  return table;
}

// A bullet flies two 60 Hz steps between snapshots.
constexpr double kFlightSteps =
    2.0 * static_cast<double>(kBulletSpeed) / 60.0 * static_cast<double>(kPositionSteps);

}  // namespace

std::uint32_t turn_of(Vec2 facing) {
  if (!std::isfinite(facing.x) || !std::isfinite(facing.z)) return 0;
  const double a = std::atan2(static_cast<double>(facing.z), static_cast<double>(facing.x));
  const auto t = std::lround(a / (2.0 * std::numbers::pi) * kTurnSteps);
  return static_cast<std::uint32_t>((t % kTurnSteps + kTurnSteps) % kTurnSteps);
}

Vec2 facing_of(std::uint32_t turn) {
  return facings()[turn % kTurnSteps];
}

std::int64_t steps_of(float metres) {
  if (!std::isfinite(metres)) return 0;
  const double steps =
      std::round(static_cast<double>(metres) * static_cast<double>(kPositionSteps));
  return static_cast<std::int64_t>(
      std::clamp<double>(steps, -kMostPositionSteps, kMostPositionSteps));
}

std::array<std::int64_t, 2> expected_flight(std::uint32_t turn) {
  const Vec2 d = facing_of(turn);
  return {std::llround(static_cast<double>(d.x) * kFlightSteps),
          std::llround(static_cast<double>(d.z) * kFlightSteps)};
}

}  // namespace delta_detail

namespace {

using delta_detail::facing_of;
using delta_detail::steps_of;
using delta_detail::turn_of;

float position_rounded(float metres) {
  return static_cast<float>(steps_of(metres)) / kPositionSteps;
}
Vec2 position_rounded(Vec2 at) {
  return {position_rounded(at.x), position_rounded(at.z)};
}
float rounded_to(float value, float per_unit) {
  if (!std::isfinite(value)) return value;
  return std::round(value * per_unit) / per_unit;
}

}  // namespace

Snapshot wire_rounded(Snapshot s) {
  // The clock keeps its whole steps: the client paces the footsteps it hears by it, and a
  // reader counts the snapshots it missed from it.
  s.time_left = rounded_to(s.time_left, 60.0f);
  for (PlayerState& p : s.players) {
    p.position = position_rounded(p.position);
    p.aim = facing_of(turn_of(p.aim));
    p.health = rounded_to(p.health, 1000.0f);
    p.respawn_in = rounded_to(p.respawn_in, 10.0f);
    if (p.reload_progress) p.reload_progress = rounded_to(*p.reload_progress, 100.0f);
  }
  for (BulletState& b : s.bullets) {
    b.position = position_rounded(b.position);
    b.direction = facing_of(turn_of(b.direction));
  }
  return s;
}

bool is_delta(std::string_view text) {
  // Our writer puts the tag first; a tag elsewhere is left to the strict reader to refuse.
  return text.starts_with(R"({"type":"delta")");
}

namespace {

class DeltaWriter {
 public:
  explicit DeltaWriter(std::string& out) : w_(out), e_(w_, Version::V5) {}

  void write(const Snapshot* base, const Snapshot& next) {
    static const Snapshot kEmpty{};
    const Snapshot& from = base ? *base : kEmpty;
    w_.raw(R"({"type":"delta")");
    if (!base) w_.raw(R"(,"whole":true)");
    if (next.time_left != from.time_left || !base) key("time_left", next.time_left);
    if (next.red_kills != from.red_kills) key("red_kills", next.red_kills);
    if (next.blue_kills != from.blue_kills) key("blue_kills", next.blue_kills);
    players(from.players, next.players);
    bullets(from.bullets, next.bullets);
    if (!next.events.empty()) key("events", next.events);
    if (next.result != from.result) key("result", next.result);
    w_.raw("}");
  }

  bool failed() const { return w_.failed(); }
  std::string error() const { return w_.error(); }

 private:
  template <class T>
  void key(std::string_view name, const T& value) {
    w_.raw(",\"");
    w_.raw(name);
    w_.raw("\":");
    e_.write(value);
  }

  void numbers(std::string_view name, const std::vector<std::int64_t>& values) {
    if (values.empty()) return;
    w_.raw(",\"");
    w_.raw(name);
    w_.raw("\":[");
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) w_.raw(",");
      if (values[i] < 0) {
        w_.raw("-");
        w_.whole(static_cast<std::uint64_t>(-values[i]));
      } else {
        w_.whole(static_cast<std::uint64_t>(values[i]));
      }
    }
    w_.raw("]");
  }

  void players(const std::vector<PlayerState>& base, const std::vector<PlayerState>& next) {
    const auto same_ids = std::ranges::equal(base, next, {}, &PlayerState::id, &PlayerState::id);
    if (!same_ids) {
      std::vector<std::int64_t> ids;
      for (const PlayerState& p : next) ids.push_back(p.id);
      if (ids.empty()) {
        w_.raw(R"(,"order":[])");
      } else {
        numbers("order", ids);
      }
    }
    std::vector<std::int64_t> moved;
    std::vector<std::int64_t> seqs;
    struct Change {
      const PlayerState* was;
      const PlayerState* now;
      bool counted;  // its input_seq went in "seqs"
    };
    std::vector<Change> changed;
    static const PlayerState kNobody{};
    for (const PlayerState& p : next) {
      const auto found = std::ranges::find(base, p.id, &PlayerState::id);
      const bool fresh = found == base.end();
      const PlayerState& was = fresh ? kNobody : *found;
      if (fresh || p.position != was.position || p.aim != was.aim) {
        moved.insert(moved.end(), {p.id, steps_of(p.position.x), steps_of(p.position.z),
                                   static_cast<std::int64_t>(turn_of(p.aim))});
      }
      const bool counted = !fresh && p.input_seq && was.input_seq &&
                           *p.input_seq > *was.input_seq &&
                           *p.input_seq - *was.input_seq < (std::uint64_t{1} << 62);
      if (counted) {
        seqs.insert(seqs.end(), {p.id, static_cast<std::int64_t>(*p.input_seq - *was.input_seq)});
      }
      changed.push_back({&was, &p, counted});
    }
    numbers("moved", moved);
    numbers("seqs", seqs);
    std::size_t written = 0;
    for (const auto& [was, now, counted] : changed) {
      bool opened = false;
      const auto entry = [&](const auto& f) {
        const auto& value = now->*f.member;
        if (value == was->*f.member) return;
        using Member = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<Member, Vec2>) {
          return;  // positions and facings went in "moved"
        } else {
          if (f.key == "id") return;
          if (f.key == "input_seq" && counted) return;
          if (!opened) {
            w_.raw(written++ == 0 ? R"(,"players":[{"id":)" : R"(,{"id":)");
            w_.whole(now->id);
            opened = true;
          }
          key(f.key, value);
        }
      };
      std::apply([&](const auto&... f) { (entry(f), ...); }, Record<PlayerState>::fields);
      if (opened) w_.raw("}");
    }
    if (written != 0) w_.raw("]");
  }

  void bullets(const std::vector<BulletState>& base, const std::vector<BulletState>& next) {
    std::vector<std::int64_t> ended;
    std::vector<std::int64_t> nudged;
    bool any_nudge = false;
    std::size_t i = 0;
    std::size_t j = 0;
    // Bullets in flight keep their order and new ones join at the end, so the kept ones are
    // found in order; a bullet not found is taken as new, which costs bytes, never exactness.
    for (; j < next.size(); ++j) {
      const std::uint32_t turn = turn_of(next[j].direction);
      const auto flight = delta_detail::expected_flight(turn);
      std::size_t k = i;
      std::array<std::int64_t, 2> off{};
      for (; k < base.size(); ++k) {
        if (base[k].direction != next[j].direction) continue;
        off = {steps_of(next[j].position.x) - steps_of(base[k].position.x) - flight[0],
               steps_of(next[j].position.z) - steps_of(base[k].position.z) - flight[1]};
        if (std::abs(off[0]) + std::abs(off[1]) < static_cast<std::int64_t>(kPositionSteps)) {
          break;
        }
      }
      if (k == base.size()) break;
      for (; i < k; ++i) ended.push_back(static_cast<std::int64_t>(i));
      ++i;
      nudged.insert(nudged.end(), {off[0], off[1]});
      any_nudge = any_nudge || off[0] != 0 || off[1] != 0;
    }
    for (; i < base.size(); ++i) ended.push_back(static_cast<std::int64_t>(i));
    numbers("ended", ended);
    if (any_nudge) numbers("nudged", nudged);
    std::vector<std::int64_t> fired;
    for (; j < next.size(); ++j) {
      fired.insert(fired.end(), {steps_of(next[j].position.x), steps_of(next[j].position.z),
                                 static_cast<std::int64_t>(turn_of(next[j].direction))});
    }
    numbers("fired", fired);
  }

  json::Writer w_;
  detail::Emitter e_;
};

}  // namespace

std::expected<std::string, std::string> encode_delta(const Snapshot* base, const Snapshot& next) {
  std::string out;
  out.reserve(256 + next.events.size() * 90 + (base ? 0 : next.players.size() * 200));
  DeltaWriter writer(out);
  writer.write(base, next);
  if (writer.failed()) return std::unexpected(writer.error());
  return out;
}

}  // namespace tarvex::net
