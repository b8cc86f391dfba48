// Merging a snapshot a member skips into the next one it is sent: the state is the newer one's,
// the events are both, in order, since every event belongs in exactly one snapshot a member
// receives.
#pragma once

#include "server/rooms/lobby.hpp"

namespace tarvex::server::net {

// `newer` with the events of `older` in front of its own; `newer` itself when `older` has
// none (or either is not a snapshot).
// Both are read, and the merge written, in the member's `version`.
rooms::Frame merge_snapshots(const rooms::Frame& older, const rooms::Frame& newer,
                             tarvex::net::Version version);

}  // namespace tarvex::server::net
