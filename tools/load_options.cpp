#include "tools/load_options.hpp"

#include <charconv>
#include <optional>

namespace tarvex::load {
namespace {

// The whole text as a number of type T, or nothing.
template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both checks are needed: from_chars reports 70000 as out of range for a 16-bit port, but reads
  // 12 from "12x" without error and only the end pointer shows the leftover.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits on commas, and one bad piece rejects the whole list. An empty text or a trailing comma
// leaves an empty piece, which number() refuses, so a returned list has at least one port.
std::optional<std::vector<std::uint16_t>> port_list(std::string_view text) {
  std::vector<std::uint16_t> ports;
  while (true) {
    const auto comma = text.find(',');
    const auto port = number<std::uint16_t>(text.substr(0, comma));
    if (!port) return std::nullopt;
    ports.push_back(*port);
    if (comma == std::string_view::npos) return ports;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string_view usage_text() {
  return "usage: tarvex-load --tarvex-server EXE --data DIR [--database URL]\n"
         "                   [--port PORT | --ports PORT,PORT,...] [--host IP]\n"
         "                   [--rooms N] [--team-size T] [--seconds S] [--json FILE]\n"
         "                   [--protocol 4|5] [--compression on|off]\n"
         "The server must run with --data DIR and --match-seconds above S. With several\n"
         "--ports (the nodes of a cluster sharing the database at URL), room r's host plays\n"
         "on node r mod the number of nodes and the other members on the other nodes.\n"
         "It prints \"playing: M of N members in a match\" once the matches start; SIGINT or\n"
         "SIGTERM ends the play before S seconds, and the report is still written.\n";
}

std::expected<Settings, std::string> parse_options(std::span<const std::string_view> args) {
  Settings s;
  bool port = false, ports = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help") {
      s.help = true;
      return s;
    }
    if (i + 1 >= args.size()) return std::unexpected("every option takes a value");
    const std::string_view value = args[++i];
    // A number that does not read is a usage error, not an exception ending the run.
    const auto whole = number<int>(value);
    if (arg == "--host") {
      s.host = value;
    } else if (arg == "--port" && number<std::uint16_t>(value)) {
      s.ports = {*number<std::uint16_t>(value)};
      port = true;
    } else if (arg == "--ports" && port_list(value)) {
      s.ports = *port_list(value);
      ports = true;
    } else if (arg == "--rooms" && whole) {
      s.rooms = *whole;
    } else if (arg == "--team-size" && whole) {
      s.team_size = *whole;
    } else if (arg == "--seconds" && number<double>(value)) {
      s.seconds = *number<double>(value);
    } else if (arg == "--port" || arg == "--ports" || arg == "--rooms" || arg == "--team-size" ||
               arg == "--seconds") {
      return std::unexpected("PORT, N, T and S must be numbers");
    } else if (arg == "--tarvex-server") {
      s.server_exe = value;
    } else if (arg == "--data") {
      s.data = value;
    } else if (arg == "--database") {
      s.database = value;
    } else if (arg == "--json") {
      s.json_path = value;
    } else if (arg == "--compression" && (value == "on" || value == "off")) {
      s.compression = value == "on";
    } else if (arg == "--protocol") {
      const auto version =
          whole ? net::known_version(static_cast<std::uint32_t>(*whole)) : std::nullopt;
      if (!version || *whole < 0) return std::unexpected("--protocol is 4 or 5");
      s.protocol = *version;
    } else {
      return std::unexpected("unknown option");
    }
  }
  if (port && ports) return std::unexpected("give --port or --ports, not both");
  if (s.server_exe.empty() || s.data.empty()) {
    return std::unexpected("--tarvex-server and --data are needed");
  }
  if (s.rooms < 1 || s.team_size < 2 || s.team_size > 4) {
    return std::unexpected("bad --rooms or --team-size");
  }
  return s;
}

std::vector<std::string> session_argv(const Settings& s, const std::string& name) {
  std::vector<std::string> argv = {s.server_exe, "session", name, "--data", s.data};
  if (!s.database.empty()) {
    argv.insert(argv.end(), {"--database", s.database});
  }
  return argv;
}

// With 3 nodes, room 4 has its host on node 1, and members 1, 2 and 3 go to nodes 2, 0 and 2. The
// offset from the host stays within 1 to nodes - 1, so it never wraps back to the host's node. The
// early return also keeps both modulo operations from dividing by zero.
std::size_t node_for(int room, std::size_t member, std::size_t nodes) {
  if (nodes <= 1) return 0;
  const std::size_t host = static_cast<std::size_t>(room) % nodes;
  if (member == 0) return host;
  return (host + 1 + (member - 1) % (nodes - 1)) % nodes;
}

}  // namespace tarvex::load
