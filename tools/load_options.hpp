// tarvex-load's command line, and which node of a cluster each member connects to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/port.hpp"
#include "core/net/protocol.hpp"

namespace tarvex::load {

struct Settings {
  std::string host = "127.0.0.1";
  std::vector<std::uint16_t> ports = {net::kDefaultPort};  // one per node of the cluster
  int rooms = 1;
  int team_size = 4;
  double seconds = 20;
  std::string server_exe;  // for `tarvex-server session`
  std::string data;
  std::string database;  // the nodes' shared PostgreSQL, when they have one
  std::string json_path;
  net::Version protocol = net::Version::V4;  // what every member speaks
  bool compression = true;                   // accept permessage-deflate when offered
  bool help = false;
};

// The settings, or the one-line reason they are not usable.
std::expected<Settings, std::string> parse_options(std::span<const std::string_view> args);
std::string_view usage_text();

// The `tarvex-server session` command line that makes a session token for `name`.
std::vector<std::string> session_argv(const Settings& s, const std::string& name);

// The index among `nodes` of the node the member connects to. Room r's host (member 0) is on
// node r % nodes, and the other members are dealt in turn to the other nodes, so that every
// join crosses from one node to another.
std::size_t node_for(int room, std::size_t member, std::size_t nodes);

}  // namespace tarvex::load
