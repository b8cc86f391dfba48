// A private Prometheus for a test: its configuration, rules and data in a temporary folder, its
// web API on a free loopback port, and its HTTP API read back as JSON. It dies with the test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tests/temp_dir.hpp"

namespace tarvex::testing {

class PrometheusServer {
 public:
  // Whether Debian's prometheus package (the server and promtool) is installed.
  static bool installed();
  // Runs with `config` as its prometheus.yml and `files` (by name) beside it, where the
  // configuration's relative paths find them. Ready for queries once this returns (within 10 s).
  static std::expected<std::unique_ptr<PrometheusServer>, std::string> start(
      std::string_view config, const std::map<std::string, std::string>& files = {});
  ~PrometheusServer();
  PrometheusServer(const PrometheusServer&) = delete;
  PrometheusServer& operator=(const PrometheusServer&) = delete;

  // GET /api/v1/PATH with the query parameters (encoded here): the answer's "data", or why not.
  std::expected<nlohmann::json, std::string> api(
      std::string_view path, const std::multimap<std::string, std::string>& parameters = {}) const;
  // An instant query at the present: its "result".
  std::expected<nlohmann::json, std::string> query(std::string_view promql) const;

 private:
  PrometheusServer() = default;
  TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Runs `promtool ARGS...`: its output, or what it said when it failed.
std::expected<std::string, std::string> promtool(const std::vector<std::string>& args);

}  // namespace tarvex::testing
