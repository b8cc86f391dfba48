// Merging a snapshot a member skips into the next one it is sent: the state is the newer one's,
// the events are both, in order, since every event belongs in exactly one snapshot a member
// receives.
#pragma once

#include "server/rooms/lobby.hpp"

namespace tarvex::server {

// `newer` with the events of `older` in front of its own; `newer` itself when `older` has
// none (or either is not a snapshot).
Frame merge_snapshots(const Frame& older, const Frame& newer);

}  // namespace tarvex::server
