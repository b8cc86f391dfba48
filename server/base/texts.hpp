// What players and hosts read that more than one part of the server says, so that every part
// says it in the same words (the tests compare against these).
#pragma once

#include <string_view>

namespace tarvex::server::base {

inline constexpr std::string_view kServerFailed = "the server failed; try again";
// Sign-ins and name changes while the database is out of reach (answered 503).
inline constexpr std::string_view kDatabaseUnreachable =
    "the server cannot reach its database; try again in a minute";
// To a connection whose account signed in again, here or on another node.
inline constexpr std::string_view kSignedInElsewhere = "signed in elsewhere";

}  // namespace tarvex::server::base
