#include "tools/load_stats.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include <fmt/format.h>

namespace tarvex::load {

// Takes its own copy because sorting reorders it. Without values the figures stay 0, and only the
// count tells that apart from measured zeros.
Summary summarise(std::vector<double> values) {
  Summary s;
  s.count = values.size();
  if (values.empty()) return s;
  std::ranges::sort(values);
  const auto at = [&](double q) {
    // Nearest rank, without interpolation: for 10 values p50 is ceil(5) - 1 = index 4 and p99 is
    // ceil(9.9) - 1 = index 9. Below 100 values p99 is therefore the maximum.
    const auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size()))) - 1;
    return values[std::min(i, values.size() - 1)];
  };
  s.p50 = at(0.50);
  s.p99 = at(0.99);
  s.max = values.back();
  return s;
}

std::size_t snapshots_between(float earlier_time_left, float later_time_left) {
  constexpr double kPerSecond = 30.0;
  const double steps =
      std::round(static_cast<double>(earlier_time_left - later_time_left) * kPerSecond);
  return steps > 1.0 ? static_cast<std::size_t>(steps) - 1 : 0;
}

std::pair<double, double> per_second(const std::vector<std::uint64_t>& samples) {
  if (samples.size() < 2) return {0.0, 0.0};
  double busiest = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    busiest = std::max(busiest, static_cast<double>(samples[i] - samples[i - 1]));
  }
  const double mean = static_cast<double>(samples.back() - samples.front()) /
                      static_cast<double>(samples.size() - 1);
  return {mean, busiest};
}

std::string table(const Report& report) {
  std::string out = fmt::format(
      "{} rooms of {} v {} for {:.1f} s\n{:<10} {:>5} {:>8} {:>8} {:>8} {:>8} {:>8} {:>8} {:>8} "
      "{:>6}\n",
      report.rooms, report.team_size, report.team_size, report.seconds, "member", "snaps", "p50 ms",
      "p99 ms", "max ms", "rtt p50", "rtt p99", "KB/s", "peak KB", "errors");
  std::vector<double> all_p99;
  std::size_t errors = 0, lost = 0;
  double bytes = 0;
  double busiest = 0;
  for (const auto& m : report.members) {
    lost += m.snapshots_lost;
    out += fmt::format(
        "{:<10} {:>5} {:>8.1f} {:>8.1f} {:>8.1f} {:>8.1f} {:>8.1f} {:>8.2f} {:>8.2f} "
        "{:>6}\n",
        m.name, m.snapshot_interval.count, m.snapshot_interval.p50, m.snapshot_interval.p99,
        m.snapshot_interval.max, m.round_trip.p50, m.round_trip.p99, m.bytes_per_second / 1000.0,
        m.busiest_second_bytes / 1000.0, m.errors.size());
    bytes += m.bytes_per_second;
    busiest = std::max(busiest, m.busiest_second_bytes);
    all_p99.push_back(m.snapshot_interval.p99);
    errors += m.errors.size();
  }
  const Summary worst = summarise(all_p99);
  out += fmt::format(
      "members: {}; snapshot-interval p99: median member {:.1f} ms, worst {:.1f} ms; "
      "received: {:.2f} KB/s a member on average, busiest second {:.2f} KB; "
      "errors: {}; snapshots lost: {}; server step p99: {}\n",
      report.members.size(), worst.p50, worst.max,
      report.members.empty() ? 0.0 : bytes / static_cast<double>(report.members.size()) / 1000.0,
      busiest / 1000.0, errors, lost,
      report.step_p99_ms ? fmt::format("<= {:.3f} ms", *report.step_p99_ms)
                         : std::string("unknown"));
  return out;
}

nlohmann::json to_json(const Report& report) {
  const auto summary = [](const Summary& s) {
    return nlohmann::json{
        {"count", s.count}, {"p50_ms", s.p50}, {"p99_ms", s.p99}, {"max_ms", s.max}};
  };
  const auto at = [](const std::optional<WallSeconds>& t) {
    return t ? nlohmann::json(*t) : nlohmann::json();
  };
  nlohmann::json members = nlohmann::json::array();
  for (const auto& m : report.members) {
    nlohmann::json told = nlohmann::json::array();
    for (const auto& t : m.told) told.push_back({{"at", t.at}, {"text", t.text}});
    members.push_back({{"name", m.name},
                       {"room", m.room},
                       {"code", m.code},
                       {"snapshot_interval", summary(m.snapshot_interval)},
                       {"round_trip", summary(m.round_trip)},
                       {"bytes_per_second", m.bytes_per_second},
                       {"busiest_second_bytes", m.busiest_second_bytes},
                       {"errors", m.errors},
                       {"told", told},
                       {"snapshots",
                        {{"received", m.snapshots},
                         {"lost", m.snapshots_lost},
                         {"first_at", at(m.first_snapshot)},
                         {"last_at", at(m.last_snapshot)},
                         {"decided_at", at(m.decided)}}}});
  }
  return {
      {"rooms", report.rooms},
      {"team_size", report.team_size},
      {"seconds", report.seconds},
      {"step_p99_ms", report.step_p99_ms ? nlohmann::json(*report.step_p99_ms) : nlohmann::json()},
      {"members", members}};
}

// The host must be a dotted IPv4 address, since inet_pton resolves no names. The returned text
// still holds the status line and headers, which histogram_p99_ms skips because they lack its
// prefix.
std::string fetch_metrics(const std::string& host, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  std::string text;
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request =
        "GET /metrics HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
      char buffer[8192];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  return text;
}

// Relies on the buckets being listed by rising bound with cumulative counts, so the last one holds
// the total. With counts 900 at 0.001, 985 at 0.002 and 1000 at both 0.005 and +Inf, the target is
// 990, the first bucket to reach it is 0.005, and the result is 5 ms.
std::optional<double> histogram_p99_ms(const std::string& metrics, const std::string& name) {
  std::vector<std::pair<double, double>> buckets;  // upper bound, cumulative count
  std::istringstream in(metrics);
  const std::string prefix = name + "_bucket{le=\"";
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(prefix)) continue;
    const auto close = line.find('"', prefix.size());
    const std::string bound = line.substr(prefix.size(), close - prefix.size());
    const double le = bound == "+Inf" ? std::numeric_limits<double>::infinity() : std::stod(bound);
    buckets.emplace_back(le, std::stod(line.substr(line.rfind(' ') + 1)));
  }
  // Text from a failed fetch has no buckets and a histogram without observations has a zero total;
  // both give no figure.
  if (buckets.empty() || buckets.back().second <= 0) return std::nullopt;
  const double want = 0.99 * buckets.back().second;
  for (const auto& [le, count] : buckets) {
    if (count >= want) return le * 1000.0;
  }
  return std::nullopt;
}

}  // namespace tarvex::load
