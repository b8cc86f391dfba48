// Counters, gauges and histograms, written in the Prometheus text format. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::server::base {

class Metrics {
 public:
  enum class Kind { Counter, Gauge, Histogram };

  // Registers a family so that it is listed (with HELP and TYPE) even before its first value.
  void declare(std::string_view name, Kind kind, std::string_view help,
               std::span<const double> buckets = {});
  // `labels` is the inside of the braces, for example route="/api/me",status="200".
  void add(std::string_view name, std::string_view labels = {}, double amount = 1);
  void set(std::string_view name, std::string_view labels, double value);
  void observe(std::string_view name, double value);

  std::string render() const;

 private:
  struct Histogram {
    std::vector<double> bounds;
    std::vector<unsigned long long> counts;  // per bucket, not cumulative
    unsigned long long count = 0;
    double sum = 0;
  };
  struct Family {
    Kind kind = Kind::Counter;
    std::string help;
    std::map<std::string, double, std::less<>> series;  // by label text
    Histogram histogram;
  };

  mutable std::mutex mutex_;
  std::map<std::string, Family, std::less<>> families_;
};

// One label value, quoted and escaped as the text format wants.
std::string label(std::string_view name, std::string_view value);

}  // namespace tarvex::server::base
