// The accounts in one SQLite file: the default, needing no server of its own.
#pragma once

#include "server/store/store.hpp"

namespace tarvex::server::store {

// One connection under one lock; several processes may share the file (WAL, busy timeout).
std::expected<std::unique_ptr<Store>, std::string> open_sqlite_store(
    const std::filesystem::path& path);

}  // namespace tarvex::server::store
