#include "server/net/snapshot_delta.hpp"

namespace tarvex::server::net {
namespace {

// Two snapshots a room (the one being sent and the one before) for a few hundred rooms.
constexpr std::size_t kKept = 1024;

template <class Map, class Order, class Key>
void keep_within(Map& map, Order& order, const Key& key) {
  order.push_back(key);
  while (order.size() > kKept) {
    map.erase(order.front());
    order.pop_front();
  }
}

}  // namespace

Deltas::Rounded Deltas::rounded(const Frame& frame) {
  {
    const std::scoped_lock lock(mutex_);
    if (const auto it = snapshots_.find(frame.get()); it != snapshots_.end()) {
      return it->second.second;
    }
  }
  auto message = tarvex::net::decode_server_message(*frame, tarvex::net::Version::V5);
  auto* snapshot = message ? std::get_if<server_message::Snapshot>(&*message) : nullptr;
  if (!snapshot) return nullptr;
  auto made =
      std::make_shared<const Snapshot>(tarvex::net::wire_rounded(std::move(snapshot->snapshot)));
  const std::scoped_lock lock(mutex_);
  const auto [it, fresh] = snapshots_.try_emplace(frame.get(), frame, made);
  if (fresh) keep_within(snapshots_, snapshot_order_, frame.get());
  return it->second.second;
}

Frame Deltas::delta(const Frame& base, const Frame& frame) {
  const Key key{base.get(), frame.get()};
  {
    const std::scoped_lock lock(mutex_);
    if (const auto it = texts_.find(key); it != texts_.end()) return it->second.text;
  }
  const Rounded next = rounded(frame);
  if (!next) return frame;
  Rounded before = base ? rounded(base) : nullptr;
  // A base that is no snapshot cannot be built on: the member gets a whole one.
  auto text = tarvex::net::encode_delta(before.get(), *next);
  if (!text) return frame;
  auto made = std::make_shared<const std::string>(std::move(*text));
  const std::scoped_lock lock(mutex_);
  const auto [it, fresh] = texts_.try_emplace(before ? key : Key{nullptr, frame.get()},
                                              Made{before ? base : nullptr, frame, made});
  if (fresh) keep_within(texts_, text_order_, it->first);
  return it->second.text;
}

Frame MemberDeltas::wire(Deltas& deltas, const Frame& frame, Sent sent) {
  if (sent == Sent::Control) {
    // A new match (or a room left) starts the next one whole.
    if (frame->starts_with(R"({"type":"match_started")") ||
        frame->starts_with(R"({"type":"left_room")")) {
      sent_ = nullptr;
    }
    return frame;
  }
  const Frame text = deltas.delta(sent == Sent::Snapshot ? sent_ : nullptr, frame);
  sent_ = frame;
  return text;
}

}  // namespace tarvex::server::net
