#include "server/cluster/relay.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

namespace tarvex::server::cluster::relay {
namespace {

constexpr std::array<std::pair<Kind, std::string_view>, 9> kKinds{{
    {Kind::Frames, "frames"},
    {Kind::Refuse, "refuse"},
    {Kind::State, "state"},
    {Kind::Join, "join"},
    {Kind::Request, "request"},
    {Kind::Gone, "gone"},
    {Kind::Displace, "displace"},
    {Kind::Rejoin, "rejoin"},
    {Kind::QuickJoin, "quick_join"},
}};

// More than a room holds; a longer list is not ours.
constexpr std::size_t kMostConns = 64;

std::string_view kind_name(Kind kind) {
  return std::ranges::find(kKinds, kind, &std::pair<Kind, std::string_view>::first)->second;
}

std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> parts;
  while (!line.empty()) {
    const auto space = line.find(' ');
    parts.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return parts;
}

std::expected<std::vector<std::uint64_t>, std::string> conns_of(std::string_view list) {
  std::vector<std::uint64_t> conns;
  for (;;) {
    const auto comma = list.find(',');
    const auto part = list.substr(0, comma);
    std::uint64_t id = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), id);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) {
      return std::unexpected("a bad connection id");
    }
    conns.push_back(id);
    if (conns.size() > kMostConns) return std::unexpected("too many connections");
    if (comma == std::string_view::npos) return conns;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

bool token_ok(std::string_view token) {
  return !token.empty() && token.size() <= 64 && std::ranges::all_of(token, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == ':' || c == '-' || c == '[' || c == ']';
  });
}

std::string encode(const Message& m) {
  std::string out =
      fmt::format("{} {} {} {} {} {} {} {} {}\n", kind_name(m.kind), m.node, m.incarnation, m.to,
                  fmt::join(m.conns, ","), m.droppable ? 1 : 0, m.arg.empty() ? "-" : m.arg,
                  m.code.empty() ? "-" : m.code, m.version);
  out += m.body;
  return out;
}

std::expected<Message, std::string> decode(std::string_view bytes) {
  const auto newline = bytes.find('\n');
  if (newline == std::string_view::npos) return std::unexpected("no header");
  const auto parts = split(bytes.substr(0, newline));
  if (parts.size() != 8 && parts.size() != 9)
    return std::unexpected("a header of the wrong length");
  Message m;
  const auto kind = std::ranges::find(kKinds, parts[0], &std::pair<Kind, std::string_view>::second);
  if (kind == kKinds.end()) return std::unexpected("an unknown kind");
  m.kind = kind->first;
  for (const auto token : {parts[1], parts[2], parts[3], parts[6], parts[7]}) {
    if (!token_ok(token)) return std::unexpected("a bad token");
  }
  m.node = parts[1];
  m.incarnation = parts[2];
  m.to = parts[3];
  auto conns = conns_of(parts[4]);
  if (!conns) return std::unexpected(conns.error());
  m.conns = std::move(*conns);
  if (parts[5] != "0" && parts[5] != "1") return std::unexpected("a bad droppable flag");
  m.droppable = parts[5] == "1";
  if (parts[6] != "-") m.arg = parts[6];
  if (parts[7] != "-") m.code = parts[7];
  if (parts.size() == 9) {
    const auto [end, ec] =
        std::from_chars(parts[8].data(), parts[8].data() + parts[8].size(), m.version);
    if (ec != std::errc() || end != parts[8].data() + parts[8].size()) {
      return std::unexpected("a bad version");
    }
  }
  m.body = bytes.substr(newline + 1);
  return m;
}

}  // namespace tarvex::server::cluster::relay
