// What the nodes of a cluster say to each other through Redis's channels. A room lives on one
// node; a member whose connection is on another (its home) is relayed: the home forwards what
// the member asks, the room's node sends back the very frames its lobby made.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::server::cluster::relay {

enum class Kind {
  // Room node to home.
  Frames,  // `body` to each of `conns` (the home's ids); `droppable` as the lobby sent it
  Refuse,  // `conns[0]` is refused with `body` (an error, then the close)
  // After each room request: whether `conns[0]` is now in a room there (`arg` "in"/"out"), or
  // "lost": the room's node no longer has it as a member (it took the home for dead).
  State,
  // Home to room node.
  Join,     // `conns[0]` (account `arg`, name `body`, protocol `version`) joins the room `code`
  Request,  // `body` is a client message of `conns[0]`, a member there
  // `conns[0]` left for elsewhere or disconnected: it leaves quietly, or with `arg` "drop" (its
  // connection was lost) its seat in a running match is held for its rejoin.
  Gone,
  // `conns[0]` (account `arg`, name `body`, protocol `version`) takes back its seat in the
  // room `code`, answered as a join is.
  Rejoin,
  // `conns[0]` (as for Join) takes quick play's seat in the public room `code`.
  QuickJoin,
  // Home to home.
  // Account `arg` signed in on the sender: its connection `conns[0]` here is refused, giving up
  // its seat in a room elsewhere unless `code` is "rejoin" (the new connection takes it over).
  Displace,
};

struct Message {
  Kind kind = Kind::Frames;
  std::string node;         // the sender's name
  std::string incarnation;  // the sender's process: a restarted node is a new one
  // The receiver's process: what was meant for a node's earlier process is not for this one,
  // whose connection ids start again.
  std::string to;
  std::vector<std::uint64_t> conns;
  bool droppable = false;
  std::string arg;   // a token without spaces: an account id, "in"/"out", a room code
  std::string code;  // Join's room code
  std::string body;  // raw bytes
  // The member's protocol version: what it is sent is written in it, and what it asks read.
  std::uint32_t version = 4;

  bool operator==(const Message&) const = default;
};

// One header line of space-separated tokens, then the body verbatim. A header without the
// version (a node built before there was one) is of a version-4 member.
std::string encode(const Message& message);
// The message, or why the bytes are not one (a peer of another version, a broken Redis).
std::expected<Message, std::string> decode(std::string_view bytes);

// Names and tokens that go in the header: 1 to 64 of letters, digits and ". _ : - [ ]".
bool token_ok(std::string_view token);

}  // namespace tarvex::server::cluster::relay
