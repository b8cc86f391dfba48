// Which public room quick play seats a player in. Kept apart from the lobby so the rule reads
// (and is tested) as one small function over what each room offers.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "server/rooms/lobby.hpp"

namespace tarvex::server::rooms {

struct RoomOffer {
  Access access = Access::Private;
  std::size_t humans = 0;  // seated and held
  // Seats a newcomer could take: empty ones before the match, bots' ones while it runs.
  std::size_t free_seats = 0;
};

// The public room with the most humans and a free seat, the first listed (the oldest) among
// equals; nothing when there is none, and a new public room is to be made. Since a room is only
// made when every public room is full, a flood of requests fills the waiting rooms one by one:
// at most one public room waiting for players has a seat free at any time, except seats freed
// by players leaving, which quick play fills next.
std::optional<std::size_t> pick_room(std::span<const RoomOffer> rooms);

}  // namespace tarvex::server::rooms
