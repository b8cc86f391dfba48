// What the lobby tells a host's dashboard: its metric families and the gauges of rooms,
// players, matches and bots.
#include "server/rooms/lobby_room.hpp"

namespace tarvex::server::rooms {
namespace {

constexpr double kStepBuckets[] = {0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01};
// Snapshots are due every 1/30 s; 0.05 is the bound players start to feel, which hosts alert on.
constexpr double kSnapshotIntervalBuckets[] = {0.02,  0.03, 0.035, 0.04, 0.05,
                                               0.075, 0.1,  0.25,  0.5,  1};

}  // namespace

void declare_game_metrics(base::Metrics& metrics) {
  metrics.declare("tarvex_rooms", base::Metrics::Kind::Gauge, "Open rooms");
  metrics.declare("tarvex_players", base::Metrics::Kind::Gauge, "Connections past hello");
  metrics.declare("tarvex_matches_running", base::Metrics::Kind::Gauge, "Matches being played");
  metrics.declare("tarvex_matches_total", base::Metrics::Kind::Counter, "Matches started");
  metrics.declare("tarvex_step_seconds", base::Metrics::Kind::Histogram,
                  "Time of one simulation step of one room", kStepBuckets);
  metrics.declare("tarvex_snapshot_interval_seconds", base::Metrics::Kind::Histogram,
                  "Time from one round of snapshots to the next while matches run",
                  kSnapshotIntervalBuckets);
  metrics.declare("tarvex_snapshot_bytes_total", base::Metrics::Kind::Counter,
                  "Snapshot bytes encoded (once per room, snapshot and protocol version)");
  metrics.declare("tarvex_messages_total", base::Metrics::Kind::Counter,
                  "Protocol messages, by direction");
  metrics.declare("tarvex_inputs_dropped_total", base::Metrics::Kind::Counter,
                  "Input messages over the per-connection rate, dropped");
  metrics.declare("tarvex_input_queue_repeats_total", base::Metrics::Kind::Counter,
                  "Steps that found a version-5 player's input queue empty");
  metrics.declare("tarvex_input_queue_drops_total", base::Metrics::Kind::Counter,
                  "Version-5 inputs pushed out of a full queue");
  metrics.declare("tarvex_bots", base::Metrics::Kind::Gauge, "Seats played by bots");
}

void Lobby::update_gauges() {
  std::size_t running = 0, bots = 0;
  for (const auto& [code, room] : rooms_) {
    running += room->match ? 1u : 0u;
    bots += room->bots.size();
  }
  metrics_.set("tarvex_rooms", {}, static_cast<double>(rooms_.size()));
  metrics_.set("tarvex_bots", {}, static_cast<double>(bots));
  metrics_.set("tarvex_players", {}, static_cast<double>(players_.size()));
  metrics_.set("tarvex_matches_running", {}, static_cast<double>(running));
}

}  // namespace tarvex::server::rooms
