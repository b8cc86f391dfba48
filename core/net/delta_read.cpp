// Reading version-5 deltas: the snapshot before, changed as the delta says, checked as strictly
// as the whole snapshot's reader checks its text.
#include <algorithm>
#include <limits>
#include <span>
#include <vector>

#include "core/net/delta.hpp"
#include "core/net/reader.hpp"

namespace tarvex::net {
namespace {

using detail::Reader;
using json::Kind;

class Applier {
 public:
  Applier(const json::Tree& tree, Snapshot& out) : t_(tree), r_(tree, Version::V5), s_(out) {}

  std::string& error() { return r_.error; }

  // `root` is the delta's object; its "whole" was already looked at.
  bool apply(std::uint32_t root) {
    std::array<std::uint32_t, kDeltaKeys.size()> at{};
    at.fill(json::kNoNode);
    for (std::uint32_t c = t_.first_child(root); c < t_.at(root).end; c = t_.next_sibling(c)) {
      for (std::size_t k = 0; k < kDeltaKeys.size(); ++k) {
        if (t_.key(c) == kDeltaKeys[k].key) at[k] = c;
      }
    }
    const auto node = [&](std::string_view key) {
      for (std::size_t k = 0; k < kDeltaKeys.size(); ++k) {
        if (kDeltaKeys[k].key == key) return at[k];
      }
      return json::kNoNode;
    };
    const auto take = [&](std::string_view key, auto& out) {
      const std::uint32_t n = node(key);
      return n == json::kNoNode || r_.read(n, out);
    };
    if (!take("time_left", s_.time_left) || !take("red_kills", s_.red_kills) ||
        !take("blue_kills", s_.blue_kills)) {
      return false;
    }
    if (const auto n = node("order"); n != json::kNoNode && !order(n)) return false;
    if (const auto n = node("moved"); n != json::kNoNode && !moved(n)) return false;
    if (const auto n = node("seqs"); n != json::kNoNode && !seqs(n)) return false;
    if (const auto n = node("players"); n != json::kNoNode && !players(n)) return false;
    if (!bullets(node("ended"), node("nudged"), node("fired"))) return false;
    s_.events.clear();
    if (!take("events", s_.events)) return false;
    if (const auto n = node("result"); n != json::kNoNode) {
      if (t_.at(n).kind == Kind::Null) {
        s_.result.reset();
      } else if (!r_.read(n, s_.result.emplace())) {
        return false;
      }
    }
    return true;
  }

 private:
  // An array of whole numbers, `group` at a time, each within [least, most].
  bool whole_numbers(std::uint32_t n, std::size_t group, std::vector<std::int64_t>& out) {
    const json::Node& array = t_.at(n);
    if (array.kind != Kind::Array || array.count % group != 0) {
      return r_.fail_type(n, group == 1
                                 ? "an array of whole numbers"
                                 : fmt::format("an array of whole numbers, {} at a time", group));
    }
    out.clear();
    out.reserve(array.count);
    for (std::uint32_t c = t_.first_child(n); c < array.end; c = t_.next_sibling(c)) {
      const json::Node& v = t_.at(c);
      if (v.kind == Kind::Unsigned && v.number.whole <= std::uint64_t{1} << 62) {
        out.push_back(static_cast<std::int64_t>(v.number.whole));
      } else if (v.kind == Kind::Negative) {
        out.push_back(v.number.negative);
      } else {
        return r_.fail_type(c, "a whole number");
      }
    }
    return true;
  }

  bool in_range(std::uint32_t n, std::int64_t value, std::int64_t least, std::int64_t most,
                std::string_view what) {
    if (value >= least && value <= most) return true;
    return r_.fail(n, fmt::format("{} {} is out of range", what, value));
  }

  PlayerState* player(std::uint32_t n, std::int64_t id) {
    const auto found = std::ranges::find(s_.players, static_cast<std::uint64_t>(id),
                                         [](const PlayerState& p) { return std::uint64_t{p.id}; });
    if (found != s_.players.end()) return &*found;
    r_.fail(n, fmt::format("no player {} in the snapshot", id));
    return nullptr;
  }

  bool order(std::uint32_t n) {
    std::vector<std::int64_t> ids;
    if (!whole_numbers(n, 1, ids)) return false;
    std::vector<PlayerState> players;
    players.reserve(ids.size());
    for (const std::int64_t id : ids) {
      if (!in_range(n, id, 0, std::numeric_limits<PlayerId>::max(), "player id")) return false;
      if (std::ranges::find(players, static_cast<PlayerId>(id), &PlayerState::id) !=
          players.end()) {
        return r_.fail(n, fmt::format("player {} is listed twice", id));
      }
      const auto was = std::ranges::find(s_.players, static_cast<PlayerId>(id), &PlayerState::id);
      if (was != s_.players.end()) {
        players.push_back(std::move(*was));
      } else {
        players.emplace_back().id = static_cast<PlayerId>(id);
      }
    }
    s_.players = std::move(players);
    return true;
  }

  bool moved(std::uint32_t n) {
    std::vector<std::int64_t> v;
    if (!whole_numbers(n, 4, v)) return false;
    for (std::size_t i = 0; i < v.size(); i += 4) {
      PlayerState* p = player(n, v[i]);
      if (!p || !in_range(n, v[i + 1], -kMostPositionSteps, kMostPositionSteps, "position") ||
          !in_range(n, v[i + 2], -kMostPositionSteps, kMostPositionSteps, "position") ||
          !in_range(n, v[i + 3], 0, kTurnSteps - 1, "facing")) {
        return false;
      }
      p->position = {static_cast<float>(v[i + 1]) / kPositionSteps,
                     static_cast<float>(v[i + 2]) / kPositionSteps};
      p->aim = delta_detail::facing_of(static_cast<std::uint32_t>(v[i + 3]));
    }
    return true;
  }

  bool seqs(std::uint32_t n) {
    std::vector<std::int64_t> v;
    if (!whole_numbers(n, 2, v)) return false;
    for (std::size_t i = 0; i < v.size(); i += 2) {
      PlayerState* p = player(n, v[i]);
      if (!p || !in_range(n, v[i + 1], 1, std::int64_t{1} << 62, "input increase")) return false;
      const auto more = static_cast<std::uint64_t>(v[i + 1]);
      if (!p->input_seq || *p->input_seq > std::numeric_limits<std::uint64_t>::max() - more) {
        return r_.fail(n, fmt::format("player {} has no input to count on from", v[i]));
      }
      *p->input_seq += more;
    }
    return true;
  }

  bool players(std::uint32_t n) {
    const json::Node& array = t_.at(n);
    if (array.kind != Kind::Array) return r_.fail_type(n, "an array");
    for (std::uint32_t c = t_.first_child(n); c < array.end; c = t_.next_sibling(c)) {
      if (t_.at(c).kind != Kind::Object) return r_.fail_type(c, "an object");
      std::uint32_t id_node = json::kNoNode;
      for (std::uint32_t k = t_.first_child(c); k < t_.at(c).end; k = t_.next_sibling(k)) {
        if (t_.key(k) == "id") id_node = k;
      }
      if (id_node == json::kNoNode) return r_.fail_missing(c, "id");
      PlayerId id = 0;
      if (!r_.read(id_node, id)) return false;
      PlayerState* p = player(c, id);
      if (!p) return false;
      for (std::uint32_t k = t_.first_child(c); k < t_.at(c).end; k = t_.next_sibling(k)) {
        if (k != id_node && !field(k, *p)) return false;
      }
    }
    return true;
  }

  // A key of a player's change: any of the player's own keys but its id, position and aim;
  // others are ignored.
  bool field(std::uint32_t k, PlayerState& p) {
    bool ok = true;
    const auto one = [&](const auto& f) {
      if (f.key != t_.key(k)) return;
      auto& member = p.*f.member;
      using Member = std::remove_cvref_t<decltype(member)>;
      if constexpr (std::is_same_v<Member, Vec2>) {
        return;  // a position and a facing come only rounded, in "moved"
      } else if constexpr (kIsOptional<Member>) {
        if (t_.at(k).kind == Kind::Null) {
          member.reset();
        } else {
          ok = r_.read(k, member.emplace());
        }
      } else {
        ok = r_.read(k, member);
      }
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, Record<PlayerState>::fields);
    return ok;
  }

  bool bullets(std::uint32_t ended_at, std::uint32_t nudged_at, std::uint32_t fired_at) {
    std::vector<std::int64_t> ended;
    std::vector<std::int64_t> nudged;
    std::vector<std::int64_t> fired;
    if (ended_at != json::kNoNode && !whole_numbers(ended_at, 1, ended)) return false;
    if (nudged_at != json::kNoNode && !whole_numbers(nudged_at, 2, nudged)) return false;
    if (fired_at != json::kNoNode && !whole_numbers(fired_at, 3, fired)) return false;
    std::vector<BulletState> kept;
    kept.reserve(s_.bullets.size() + fired.size() / 3);
    std::size_t e = 0;
    for (std::size_t i = 0; i < s_.bullets.size(); ++i) {
      if (e < ended.size() && ended[e] == static_cast<std::int64_t>(i)) {
        ++e;
        continue;
      }
      kept.push_back(s_.bullets[i]);
    }
    if (e != ended.size()) {
      return r_.fail(ended_at, "expected the indices of bullets in flight, ascending");
    }
    if (!nudged.empty() && nudged.size() != 2 * kept.size()) {
      return r_.fail(nudged_at, fmt::format("expected two numbers for each of the {} bullets kept",
                                            kept.size()));
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
      BulletState& b = kept[i];
      const auto flight = delta_detail::expected_flight(delta_detail::turn_of(b.direction));
      const std::int64_t x =
          delta_detail::steps_of(b.position.x) + flight[0] + (nudged.empty() ? 0 : nudged[2 * i]);
      const std::int64_t z = delta_detail::steps_of(b.position.z) + flight[1] +
                             (nudged.empty() ? 0 : nudged[2 * i + 1]);
      if (!in_range(nudged_at == json::kNoNode ? 0 : nudged_at, x, -kMostPositionSteps,
                    kMostPositionSteps, "position") ||
          !in_range(nudged_at == json::kNoNode ? 0 : nudged_at, z, -kMostPositionSteps,
                    kMostPositionSteps, "position")) {
        return false;
      }
      b.position = {static_cast<float>(x) / kPositionSteps, static_cast<float>(z) / kPositionSteps};
    }
    for (std::size_t i = 0; i < fired.size(); i += 3) {
      if (!in_range(fired_at, fired[i], -kMostPositionSteps, kMostPositionSteps, "position") ||
          !in_range(fired_at, fired[i + 1], -kMostPositionSteps, kMostPositionSteps, "position") ||
          !in_range(fired_at, fired[i + 2], 0, kTurnSteps - 1, "facing")) {
        return false;
      }
      kept.push_back({{static_cast<float>(fired[i]) / kPositionSteps,
                       static_cast<float>(fired[i + 1]) / kPositionSteps},
                      delta_detail::facing_of(static_cast<std::uint32_t>(fired[i + 2]))});
    }
    s_.bullets = std::move(kept);
    return true;
  }

  const json::Tree& t_;
  Reader r_;
  Snapshot& s_;
};

}  // namespace

std::expected<Snapshot, std::string> apply_delta(const Snapshot* base, std::string_view text) {
  auto tree = json::parse(text, kMaxJsonDepth);
  if (!tree) return std::unexpected(std::move(tree.error()));
  Reader r(*tree, Version::V5);
  if (tree->at(0).kind != Kind::Object) {
    r.fail_type(0, "an object");
    return std::unexpected(std::move(r.error));
  }
  std::uint32_t type = json::kNoNode;
  bool whole = false;
  for (std::uint32_t c = tree->first_child(0); c < tree->at(0).end; c = tree->next_sibling(c)) {
    if (tree->key(c) == "type") type = c;
    if (tree->key(c) == "whole" && !r.read(c, whole)) return std::unexpected(std::move(r.error));
  }
  if (type == json::kNoNode) return std::unexpected(std::string("missing key \"type\""));
  if (tree->at(type).kind != Kind::String || tree->text(type) != "delta") {
    r.fail_type(type, "\"delta\"");
    return std::unexpected(std::move(r.error));
  }
  if (!whole && !base) return std::unexpected(std::string("a delta with no snapshot before it"));
  Snapshot out = whole ? Snapshot{} : *base;
  Applier applier(*tree, out);
  if (!applier.apply(0)) return std::unexpected(std::move(applier.error()));
  return out;
}

std::expected<ServerMessage, std::string> DeltaReader::read(std::string_view text,
                                                            Version version) {
  if (version < Version::V5 || !is_delta(text)) {
    auto message = decode_server_message(text, version);
    // A new match starts from a whole snapshot; nothing of the last one carries over.
    if (message && std::holds_alternative<server_message::MatchStarted>(*message)) base_.reset();
    return message;
  }
  auto snapshot = apply_delta(base(), text);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  base_ = *snapshot;
  base_->events.clear();
  return server_message::Snapshot{std::move(*snapshot)};
}

}  // namespace tarvex::net
