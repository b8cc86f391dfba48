// The open connections of the server, counted against a cap below the process's open-file
// limit, and which of them are waiting for a request. When the cap or the limit is reached the
// connection that has waited longest for its request is let go: a slow-drip client holding
// sockets open must not lock everybody else out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>

namespace tarvex::server::net {

// Files kept free under the open-file limit for the database, Google key fetches, the log and
// the server's own descriptors.
inline constexpr std::uint64_t kReservedFiles = 64;

class ConnectionSlots {
 public:
  explicit ConnectionSlots(std::size_t cap) : cap_(cap) {}

  std::size_t cap() const { return cap_; }
  bool full() const;

  // A connection's share, taken when it is accepted and given back when it ends.
  class Slot {
   public:
    explicit Slot(ConnectionSlots& slots);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    ConnectionSlots& slots_;
  };

  // While alive, the connection is waiting for a request; `let_go` ends it, from any thread.
  class Waiting {
   public:
    Waiting(ConnectionSlots& slots, std::function<void()> let_go);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    ConnectionSlots& slots_;
    std::uint64_t id_;
  };

  // Lets the connection go that has waited longest; false when none is waiting.
  bool let_go_oldest();

 private:
  std::size_t cap_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::function<void()>> waiting_;  // by age
};

// The soft open-file limit raised to the hard one; the limit then in force.
std::uint64_t raise_open_file_limit();

// Connections for an open-file limit, leaving kReservedFiles free (half when the limit is
// small).
std::size_t default_max_connections(std::uint64_t open_file_limit);

// Whether a peer's address is this machine's loopback (127.0.0.0/8, ::1, or 127/8 mapped into
// IPv6): without a metrics listener of its own, only those are shown /metrics.
bool loopback_peer(std::string_view address);

}  // namespace tarvex::server::net
