// Where a server listens unless told otherwise: the server's own default, the local server the
// game starts for itself, and the load generator's one node.
#pragma once

#include <cstdint>

namespace tarvex::net {

inline constexpr std::uint16_t kDefaultPort = 7878;

}  // namespace tarvex::net
