// The accounts in PostgreSQL, which several server processes may share.
#pragma once

#include "server/store/store.hpp"

namespace tarvex::server::store {

// Connects to `url` (postgresql://...) and migrates the schema. Errors carry the database's
// own message but never the URL, which may hold a password.
std::expected<std::unique_ptr<Store>, std::string> open_postgres_store(const std::string& url);

}  // namespace tarvex::server::store
