#include "server/net/snapshot_merge.hpp"

#include <iterator>

namespace tarvex::server::net {

rooms::Frame merge_snapshots(const rooms::Frame& older, const rooms::Frame& newer,
                             tarvex::net::Version version) {
  auto old_message = tarvex::net::decode_server_message(*older, version);
  auto new_message = tarvex::net::decode_server_message(*newer, version);
  auto* old_snapshot = old_message ? std::get_if<server_message::Snapshot>(&*old_message) : nullptr;
  auto* new_snapshot = new_message ? std::get_if<server_message::Snapshot>(&*new_message) : nullptr;
  if (!old_snapshot || !new_snapshot || old_snapshot->snapshot.events.empty()) return newer;
  auto& events = old_snapshot->snapshot.events;
  events.insert(events.end(), std::make_move_iterator(new_snapshot->snapshot.events.begin()),
                std::make_move_iterator(new_snapshot->snapshot.events.end()));
  new_snapshot->snapshot.events = std::move(events);
  return rooms::frame_of(*new_message, version);
}

}  // namespace tarvex::server::net
