// The server's log: one JSON object per line on standard error.
#pragma once

#include <nlohmann/json.hpp>

namespace tarvex::server::base {

// Adds "time" (UTC, milliseconds) in front of the given fields and writes the line whole.
void log_line(const nlohmann::ordered_json& fields);

}  // namespace tarvex::server::base
