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

// A time as seconds since the Unix epoch, so that it lines up with the servers' logs and with
// what another program on the machine saw.
using WallSeconds = double;

// Something the member was told that ends its play: an error, or its connection closed.
struct Told {
  WallSeconds at = 0;
  std::string text;
};
// The mean and the largest of the increases between successive samples of a byte count taken a
// second apart.
std::pair<double, double> per_second(const std::vector<std::uint64_t>& samples);

struct MemberReport {
  std::string name;
  int room = 0;
  std::string code;  // of the room it joined
  Summary snapshot_interval;
  Summary round_trip;
  // Bytes received on the wire each second of the match: the mean and the busiest second.
  double bytes_per_second = 0;
  double busiest_second_bytes = 0;
  std::vector<std::string> errors;
  std::vector<Told> told;
  std::size_t snapshots = 0;
  // Counted from the match clock each snapshot carries: those the server stepped past but this
  // member never received, skipped by a slow reader or lost on the way.
  std::size_t snapshots_lost = 0;
  std::optional<WallSeconds> first_snapshot, last_snapshot;
  // The first snapshot with the match's result: its end by the game's rules (time up, a pan
  // kill, a team left empty), after which snapshots stop with no fault.
  std::optional<WallSeconds> decided;
};

struct Report {
  int rooms = 0;
  int team_size = 0;
  double seconds = 0;
  std::vector<MemberReport> members;
  std::optional<double> step_p99_ms;  // from the server's histogram (a bucket's upper bound)
};

// How many snapshots fell between two that carry these match clocks (seconds left), at 30 a
// second; none when the clock went up (a new match).
std::size_t snapshots_between(float earlier_time_left, float later_time_left);

std::string table(const Report& report);
nlohmann::json to_json(const Report& report);

// GET /metrics over plain HTTP; empty on failure.
std::string fetch_metrics(const std::string& host, std::uint16_t port);
// The upper bound of the bucket holding the 99th percentile of a Prometheus histogram.
std::optional<double> histogram_p99_ms(const std::string& metrics, const std::string& name);

}  // namespace tarvex::load
