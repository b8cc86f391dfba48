// A cluster of nodes in one process for the hub's tests: each node a real Lobby and ClusterHub,
// wired as the game server wires them, and in Redis's place a stand-in that keeps what each node
// published until the script delivers it, holds it back or loses it. A script is a list of
// actions; after each, every member's messages are read back as one line each.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/net/protocol.hpp"
#include "server/rooms/lobby.hpp"

namespace tarvex::server::cluster::scripted {

// The lobby's words run through every script.
using rooms::ConnId;

// A member is named by its node and its connection there: "A1", "B2".
struct Member {
  // NOLINTNEXTLINE(google-explicit-constructor): the tables write members as "A1"
  Member(const char* name) {
    const std::string_view text(name);
    node = std::string(text.substr(0, 1));
    conn = std::stoull(std::string(text.substr(1)));
  }
  std::string node;
  ConnId conn = 0;
};

// What happens next. A connection says hello, asks something, gives up waiting or goes; Redis
// delivers what was published, holds it back or loses it; a node beats, stops, starts again or
// steps its matches.
struct Hello {
  Member who;
  std::string name;  // the account is named after the player
};
// A hello in its two halves, as the game server runs them: the account claimed in the directory
// on a worker, and later the welcome on the lobby's strand, with the holder the claim replaced.
struct Claim {
  Member who;
  std::string name;
};
struct Welcome {
  Member who;
};
// A version-5 hello asking for the account's held seat back, wherever the directory says it is.
struct Rejoin {
  Member who;
  std::string name;
};
struct Send {
  Member who;
  ClientMessage message;
};
struct JoinRoomOf {  // joins the room `of` was last told of
  Member who;
  Member of;
};
struct GiveUp {
  Member who;
};
struct Gone {
  Member who;
};
struct Deliver {};    // everything published, and what it makes the nodes publish, in order
struct Hold {};       // what is published now reaches nobody until released
struct Release {};    // what was held arrives, ahead of anything published since: a delay
struct RedisDown {};  // no request reaches it, and what is published is lost
struct RedisUp {};
struct Lost {};  // what was on the way is lost, and every node hears it may have been
// The node writes its key and hears the list of live nodes: as it is now, or as it was at its
// last `Ask`.
enum class Asked { Now, Earlier };
struct Beat {
  std::string node;
  Asked asked = Asked::Now;
};
struct Ask {
  std::string node;
};
struct Lapse {  // the node's key lapses, whether or not it runs
  std::string node;
};
struct Stop {
  std::string node;
};
struct Start {
  std::string node;
};
struct Steps {
  std::string node;
  int count;
};
using Action =
    std::variant<Hello, Claim, Welcome, Rejoin, Send, JoinRoomOf, GiveUp, Gone, Deliver, Hold,
                 Release, RedisDown, RedisUp, Lost, Beat, Ask, Lapse, Stop, Start, Steps>;

class ScriptedCluster {
 public:
  ScriptedCluster();
  ~ScriptedCluster();
  ScriptedCluster(const ScriptedCluster&) = delete;
  ScriptedCluster& operator=(const ScriptedCluster&) = delete;

  // Then the connections it refused end, and each node publishes what it queued, as its
  // lobby's strand would right after.
  void act(const Action& action);
  // Every member's messages since the last look, by its name ("A1"). "waits" and "reads on":
  // its connection stops reading for a relayed join's answer, and starts again.
  std::map<std::string, std::vector<std::string>> take();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvex::server::cluster::scripted
