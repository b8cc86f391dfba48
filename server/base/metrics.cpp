#include "server/base/metrics.hpp"

#include <fmt/format.h>

namespace tarvex::server::base {

std::string label(std::string_view name, std::string_view value) {
  std::string out(name);
  out += "=\"";
  for (const char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  out += '"';
  return out;
}

void Metrics::declare(std::string_view name, Kind kind, std::string_view help,
                      std::span<const double> buckets) {
  std::lock_guard lock(mutex_);
  auto& family = families_[std::string(name)];
  family.kind = kind;
  family.help = help;
  if (kind == Kind::Histogram) {
    family.histogram.bounds.assign(buckets.begin(), buckets.end());
    family.histogram.counts.assign(buckets.size() + 1, 0);
  }
}

void Metrics::add(std::string_view name, std::string_view labels, double amount) {
  std::lock_guard lock(mutex_);
  auto it = families_.find(name);
  if (it == families_.end()) it = families_.emplace(std::string(name), Family{}).first;
  auto series = it->second.series.find(labels);
  if (series == it->second.series.end()) {
    it->second.series.emplace(std::string(labels), amount);
  } else {
    series->second += amount;
  }
}

void Metrics::set(std::string_view name, std::string_view labels, double value) {
  std::lock_guard lock(mutex_);
  auto it = families_.find(name);
  if (it == families_.end()) {
    it = families_.emplace(std::string(name), Family{Kind::Gauge, {}, {}, {}}).first;
  }
  it->second.series[std::string(labels)] = value;
}

void Metrics::observe(std::string_view name, double value) {
  std::lock_guard lock(mutex_);
  const auto it = families_.find(name);
  if (it == families_.end() || it->second.kind != Kind::Histogram) return;
  auto& h = it->second.histogram;
  std::size_t bucket = 0;
  while (bucket < h.bounds.size() && value > h.bounds[bucket]) ++bucket;
  ++h.counts[bucket];
  ++h.count;
  h.sum += value;
}

std::string Metrics::render() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& [name, family] : families_) {
    const char* type = family.kind == Kind::Counter ? "counter"
                       : family.kind == Kind::Gauge ? "gauge"
                                                    : "histogram";
    if (!family.help.empty()) out += fmt::format("# HELP {} {}\n", name, family.help);
    out += fmt::format("# TYPE {} {}\n", name, type);
    if (family.kind == Kind::Histogram) {
      const auto& h = family.histogram;
      unsigned long long cumulative = 0;
      for (std::size_t i = 0; i < h.bounds.size(); ++i) {
        cumulative += h.counts[i];
        out += fmt::format("{}_bucket{{le=\"{}\"}} {}\n", name, h.bounds[i], cumulative);
      }
      out += fmt::format("{}_bucket{{le=\"+Inf\"}} {}\n", name, h.count);
      out += fmt::format("{}_sum {}\n{}_count {}\n", name, h.sum, name, h.count);
      continue;
    }
    if (family.series.empty() && family.kind == Kind::Gauge) out += fmt::format("{} 0\n", name);
    for (const auto& [labels, value] : family.series) {
      if (labels.empty()) {
        out += fmt::format("{} {}\n", name, value);
      } else {
        out += fmt::format("{}{{{}}} {}\n", name, labels, value);
      }
    }
  }
  return out;
}

}  // namespace tarvex::server::base
