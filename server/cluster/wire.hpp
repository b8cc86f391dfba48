// What the cluster hub needs of this node's line to the other nodes, and the words they share.
// `cluster::Link` is the line over Redis; a test puts its own in its place to drive the hub
// without any process.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvex::server::cluster {

// One node's process: a node restarted under the same name is another incarnation.
struct Where {
  std::string node;
  std::string incarnation;
  bool operator==(const Where&) const = default;
};

// Who holds an account: a connection on some node.
struct Holder {
  Where where;
  std::uint64_t conn = 0;
};

// A public room as the directory lists it for quick play.
struct PublicRoom {
  std::string code;
  std::size_t humans = 0;
  std::size_t free_seats = 0;
};

// Live nodes by name, with their incarnations, as Redis listed them when asked.
struct LiveNodes {
  std::map<std::string, std::string> nodes;
  std::chrono::steady_clock::time_point asked_at;
};

class Wire {
 public:
  virtual ~Wire() = default;

  virtual const Where& self() const = 0;

  // A round trip each, for worker threads.
  // Whether the code was free cluster-wide and is now this node's.
  virtual std::expected<bool, std::string> claim_room(const std::string& code) = 0;
  // The room's node, while that node lives.
  virtual std::expected<std::optional<Where>, std::string> locate_room(const std::string& code) = 0;

  // Queued and sent in order. Should sending fail they are lost, and the hub hears of it
  // (`ClusterHub::on_lost`) rather than waiting for answers that will not come.
  virtual void publish(const std::string& node, std::string bytes) = 0;
  virtual void release_room(const std::string& code) = 0;
  // Quick play's list of every node's public rooms; a line without one lists none.
  virtual std::expected<std::vector<PublicRoom>, std::string> public_rooms() { return {}; }
};

}  // namespace tarvex::server::cluster
