#include "client/online/catching_up.hpp"

#include <iterator>
#include <utility>

namespace tarvex::online {

CatchingUp::Delivery CatchingUp::take(std::string_view text, bool behind) {
  auto message = behind ? net::decode_without_states(text, version_)
                        : net::decode_server_message(text, version_);
  if (!message) return std::unexpected(std::move(message.error()));
  auto* snapshot = std::get_if<server_message::Snapshot>(&*message);
  if (snapshot == nullptr) {
    auto delivery = flush();
    if (delivery) delivery->push_back(std::move(*message));
    return delivery;
  }
  if (behind && !snapshot->snapshot.result) {
    auto& events = snapshot->snapshot.events;
    carried_.insert(carried_.end(), std::make_move_iterator(events.begin()),
                    std::make_move_iterator(events.end()));
    skipped_.assign(text);
    return std::vector<ServerMessage>{};
  }
  if (behind) {
    message = net::decode_server_message(text, version_);
    if (!message) return std::unexpected(std::move(message.error()));
    snapshot = &std::get<server_message::Snapshot>(*message);
  }
  auto& events = snapshot->snapshot.events;
  events.insert(events.begin(), std::make_move_iterator(carried_.begin()),
                std::make_move_iterator(carried_.end()));
  carried_.clear();
  skipped_.clear();
  std::vector<ServerMessage> delivery;
  delivery.push_back(std::move(*message));
  return delivery;
}

CatchingUp::Delivery CatchingUp::flush() {
  std::vector<ServerMessage> delivery;
  if (skipped_.empty()) return delivery;
  auto message = net::decode_server_message(skipped_, version_);
  skipped_.clear();
  auto events = std::exchange(carried_, {});
  if (!message) return std::unexpected(std::move(message.error()));
  // Its own events are the last of those carried.
  std::get<server_message::Snapshot>(*message).snapshot.events = std::move(events);
  delivery.push_back(std::move(*message));
  return delivery;
}

}  // namespace tarvex::online
