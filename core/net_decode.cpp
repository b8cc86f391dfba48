// Reading whole messages: the envelope with its "type" tag, then the variant's own keys.
#include <string>
#include <string_view>

#include "core/net_reader.hpp"

namespace tarvex::net {
namespace {

using detail::Fields;
using detail::Names;
using detail::Reader;
using json::Kind;

// Parses the text and finds the root object's "type", wherever it stands.
struct Envelope {
  json::Tree tree;
  std::uint32_t type = 0;  // the node holding the tag

  // The view points into this envelope's tree, so it must not outlive the envelope.
  std::string_view tag() const { return tree.text(type); }
};

// The whole text is parsed first, so bad syntax, excess depth or a duplicate key is reported even
// when the tag is missing or unknown.
std::expected<Envelope, std::string> open_envelope(std::string_view text) {
  auto tree = json::parse(text, kMaxJsonDepth);
  if (!tree) return std::unexpected(std::move(tree.error()));
  Reader r(*tree);
  const json::Node& root = tree->at(0);
  if (root.kind != Kind::Object) {
    r.fail_type(0, "an object");
    return std::unexpected(std::move(r.error));
  }
  // Steps over whole subtrees, so a "type" inside a nested object is not taken for the tag. An
  // empty root ends at index 1, where the walk would start, and falls through to the missing key
  // error.
  for (std::uint32_t c = tree->first_child(0); c < root.end; c = tree->next_sibling(c)) {
    if (tree->key(c) != "type") continue;
    if (tree->at(c).kind != Kind::String) {
      r.fail_type(c, "a string");
      return std::unexpected(std::move(r.error));
    }
    // The tag is kept as an index, which still holds once the tree has moved. Duplicates were
    // refused in parsing, so the first match is the only one.
    return Envelope{std::move(*tree), c};
  }
  return std::unexpected("missing key \"type\"");
}

std::string unknown_type(std::string_view tag) {
  return fmt::format("unknown message type {}", json::quote(tag));
}

}  // namespace

std::expected<ServerMessage, std::string> decode_server_message(std::string_view text) {
  auto envelope = open_envelope(text);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  const std::string_view tag = envelope->tag();
  Reader r(envelope->tree);
  // Gives the reader's error when the read failed, dropping the partly filled message.
  const auto done = [&](bool ok, ServerMessage m) -> std::expected<ServerMessage, std::string> {
    if (!ok) return std::unexpected(std::move(r.error));
    return m;
  };
  if (tag == "snapshot") {
    server_message::Snapshot m;
    // Read in its own statement because the order of evaluating arguments is not fixed: inside the
    // call to done, the message could be moved away before it was read.
    const bool ok = r.read(0, m.snapshot);
    return done(ok, std::move(m));
  }
  if (tag == "room") {
    server_message::Room m;
    const bool ok = r.read(0, m.room);
    return done(ok, std::move(m));
  }
  if (tag == "pong") {
    static constexpr Names<1> kKeys = {"sent"};
    server_message::Pong m;
    Fields f(r, 0, kKeys);
    const bool ok = f.required(m.sent);
    return done(ok, m);
  }
  if (tag == "welcome") {
    static constexpr Names<1> kKeys = {"username"};
    server_message::Welcome m;
    Fields f(r, 0, kKeys);
    const bool ok = f.required(m.username);
    return done(ok, std::move(m));
  }
  if (tag == "error") {
    static constexpr Names<1> kKeys = {"message"};
    server_message::Error m;
    Fields f(r, 0, kKeys);
    const bool ok = f.required(m.message);
    return done(ok, std::move(m));
  }
  // This message has no keys of its own, so anything else in the object goes unchecked.
  if (tag == "left_room") return server_message::LeftRoom{};
  if (tag == "match_started") {
    static constexpr Names<2> kKeys = {"you", "map"};
    server_message::MatchStarted m;
    Fields f(r, 0, kKeys);
    // required() is given no key name, so the calls must keep the order of kKeys; && stops at the
    // first failure.
    const bool ok = f.required(m.you) && f.required(m.map);
    return done(ok, std::move(m));
  }
  return std::unexpected(unknown_type(tag));
}

// Follows the same path as decode_server_message but knows only the client's tags, so "room" here
// is an unknown message type.
std::expected<ClientMessage, std::string> decode_client_message(std::string_view text) {
  auto envelope = open_envelope(text);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  const std::string_view tag = envelope->tag();
  Reader r(envelope->tree);
  const auto done = [&](bool ok, ClientMessage m) -> std::expected<ClientMessage, std::string> {
    if (!ok) return std::unexpected(std::move(r.error));
    return m;
  };
  if (tag == "input") {
    client_message::Input m;
    // The root object itself is read as the input, so the input's keys sit beside "type" and not
    // in an object of their own.
    const bool ok = r.read(0, m.input);
    return done(ok, m);
  }
  if (tag == "ping") {
    static constexpr Names<1> kKeys = {"sent"};
    client_message::Ping m;
    Fields f(r, 0, kKeys);
    const bool ok = f.required(m.sent);
    return done(ok, m);
  }
  if (tag == "hello") {
    static constexpr Names<2> kKeys = {"version", "session"};
    client_message::Hello m;
    Fields f(r, 0, kKeys);
    const bool ok = f.required(m.version) && f.required(m.session);
    return done(ok, std::move(m));
  }
  if (tag == "create_room") {
    static constexpr Names<1> kKeys = {"team_size"};
    client_message::CreateRoom m;
    Fields f(r, 0, kKeys);
    const bool ok = f.required(m.team_size);
    return done(ok, m);
  }
  if (tag == "join_room") {
    static constexpr Names<1> kKeys = {"code"};
    client_message::JoinRoom m;
    Fields f(r, 0, kKeys);
    const bool ok = f.required(m.code);
    return done(ok, std::move(m));
  }
  if (tag == "leave_room") return client_message::LeaveRoom{};
  if (tag == "start_match") return client_message::StartMatch{};
  return std::unexpected(unknown_type(tag));
}

}  // namespace tarvex::net
