// Reading whole messages: the envelope with its "type" tag anywhere in the object, then the
// variant's own keys, strictly, as the protocol's tables describe them.
#include <string>
#include <string_view>

#include "core/net/reader.hpp"

namespace tarvex::net {
namespace {

using detail::Reader;
using json::Kind;

template <TaggedVariant V>
std::expected<V, std::string> decode_message(std::string_view text, Version version) {
  auto tree = json::parse(text, kMaxJsonDepth);
  if (!tree) return std::unexpected(std::move(tree.error()));
  Reader r(*tree, version);
  const json::Node& root = tree->at(0);
  if (root.kind != Kind::Object) {
    r.fail_type(0, "an object");
    return std::unexpected(std::move(r.error));
  }
  constexpr std::string_view kTagKey = Variant<V>::tag_key;
  for (std::uint32_t c = tree->first_child(0); c < root.end; c = tree->next_sibling(c)) {
    if (tree->key(c) != kTagKey) continue;
    if (tree->at(c).kind != Kind::String) {
      r.fail_type(c, "a string");
      return std::unexpected(std::move(r.error));
    }
    const std::string_view tag = tree->text(c);
    const std::size_t index = detail::index_of<V>(tag);
    bool known = index < Variant<V>::names.size();
    if constexpr (requires { Variant<V>::since; }) {
      known = known && Variant<V>::since[index] <= version;
    }
    if (!known) {
      return std::unexpected(fmt::format("unknown message type {}", json::quote(tag)));
    }
    V message;
    if (!r.read_alternative(index, 0, message)) return std::unexpected(std::move(r.error));
    return message;
  }
  return std::unexpected(fmt::format("missing key \"{}\"", kTagKey));
}

}  // namespace

std::expected<ServerMessage, std::string> decode_server_message(std::string_view text,
                                                                Version version) {
  return decode_message<ServerMessage>(text, version);
}

std::expected<ClientMessage, std::string> decode_client_message(std::string_view text,
                                                                Version version) {
  return decode_message<ClientMessage>(text, version);
}

}  // namespace tarvex::net
