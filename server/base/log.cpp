#include "server/base/log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace tarvex::server::base {

void log_line(const nlohmann::ordered_json& fields) {
  const auto now =
      std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  nlohmann::ordered_json line;
  const auto ms = now.time_since_epoch().count() % 1000;
  // fmt before 10 formats a clock's time point as local time; gmtime is UTC on every version.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  line["time"] = fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", fmt::gmtime(seconds), ms);
  for (const auto& [key, value] : fields.items()) line[key] = value;
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // One write per line keeps lines from different threads whole.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tarvex::server::base
