// The load generator's figures: percentiles of the measured times, the table and the JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvex::load {

struct Summary {
  std::size_t count = 0;
  double p50 = 0, p99 = 0, max = 0;  // milliseconds
};

Summary summarise(std::vector<double> values);

// The mean and the largest of the increases between successive samples of a byte count taken a
// second apart.
std::pair<double, double> per_second(const std::vector<std::uint64_t>& samples);

struct MemberReport {
  std::string name;
  int room = 0;
  Summary snapshot_interval;
  Summary round_trip;
  // Bytes received on the wire each second of the match: the mean and the busiest second.
  double bytes_per_second = 0;
  double busiest_second_bytes = 0;
  std::vector<std::string> errors;
};

struct Report {
  int rooms = 0;
  int team_size = 0;
  double seconds = 0;
  std::vector<MemberReport> members;
  std::optional<double> step_p99_ms;  // from the server's histogram (a bucket's upper bound)
};

std::string table(const Report& report);
nlohmann::json to_json(const Report& report);

// GET /metrics over plain HTTP; empty on failure.
std::string fetch_metrics(const std::string& host, std::uint16_t port);
// The upper bound of the bucket holding the 99th percentile of a Prometheus histogram.
std::optional<double> histogram_p99_ms(const std::string& metrics, const std::string& name);

}  // namespace tarvex::load
