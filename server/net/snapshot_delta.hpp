// What a version-5 member is sent for each whole snapshot of its room: a delta against the
// snapshot its connection sent before. Every member of a room is usually one snapshot behind the
// same one, so the rounding and the delta are made once and shared by all of them.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/net/delta.hpp"
#include "server/rooms/lobby.hpp"

namespace tarvex::server::net {

using rooms::Frame;

// Shared by every connection of the server; safe from any thread.
class Deltas {
 public:
  // The text to send for the version-5 snapshot `frame` when `base` is the snapshot this
  // connection sent before (null for a whole one); `frame` itself when it is no snapshot.
  Frame delta(const Frame& base, const Frame& frame);

 private:
  using Rounded = std::shared_ptr<const Snapshot>;
  Rounded rounded(const Frame& frame);

  struct Key {
    const std::string* base;
    const std::string* frame;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<const void*>()(k.base) * 31 + std::hash<const void*>()(k.frame);
    }
  };
  struct Made {
    Frame base;  // held, so no other frame takes their addresses while they are keys
    Frame frame;
    Frame text;
  };

  std::mutex mutex_;
  // The latest frames and deltas, the oldest let go first: enough for every room of a busy
  // server to find its last two snapshots.
  std::unordered_map<const std::string*, std::pair<Frame, Rounded>> snapshots_;
  std::deque<const std::string*> snapshot_order_;
  std::unordered_map<Key, Made, KeyHash> texts_;
  std::deque<Key> text_order_;
};

// One version-5 connection's part: the snapshot it sent last, which the next delta builds on.
class MemberDeltas {
 public:
  enum class Sent { Control, Snapshot, SnapshotAfterGap };
  // What to write for `frame`, taken from the connection's queue. A snapshot after a gap (some
  // were merged away) and the first of a match are whole.
  Frame wire(Deltas& deltas, const Frame& frame, Sent sent);

 private:
  Frame sent_;
};

}  // namespace tarvex::server::net
