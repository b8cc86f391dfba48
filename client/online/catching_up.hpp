// Keeping up with the game server's stream. Snapshots come faster than they can be read in full
// only when they are huge; the connection thread then reads a snapshot's states only when
// nothing newer is waiting behind it, so the client never falls behind the stream. The events
// of a snapshot read without its states are carried into the next snapshot delivered, so every
// event is still applied, in order. Version 5's deltas are always applied, each to the snapshot
// before it, so none is skipped; only the delivery of a rebuilt snapshot waits while more is
// behind it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/delta.hpp"
#include "core/net/protocol.hpp"

namespace tarvex::online {

class CatchingUp {
 public:
  using Delivery = std::expected<std::vector<ServerMessage>, std::string>;

  // The version the server writes this connection's messages in.
  explicit CatchingUp(net::Version version = net::Version::V4) : version_(version) {}
  // The connection agreed on another version: what follows is read in it.
  void speak(net::Version version) { version_ = version; }

  // The messages to deliver for one text from the server, in order: none while a snapshot's
  // events are carried forward, or the reader's error. `behind` says that more of the stream is
  // already waiting. A snapshot with the result is always read whole (its players make the
  // results table), and so is the last one skipped when anything else comes after it.
  Delivery take(std::string_view text, bool behind);

  // At the end of the stream: the last snapshot skipped, read whole with every carried event.
  Delivery flush();

 private:
  Delivery take_delta(std::string_view text, bool behind);

  net::Version version_;
  net::DeltaReader deltas_;
  std::vector<MatchEvent> carried_;
  std::string skipped_;              // the newest snapshot read without its states
  std::optional<Snapshot> rebuilt_;  // or the newest rebuilt from a delta, not yet delivered
};

}  // namespace tarvex::online
