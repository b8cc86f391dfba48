// Writing protocol messages: compact JSON straight into one buffer, walking the protocol's
// tables so keys come in their table order.
#include <array>
#include <iterator>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/net/emitter.hpp"

namespace tarvex::net {
namespace {

using detail::Emitter;

template <TaggedVariant V>
std::expected<std::string, std::string> encode_message(const V& message, Version version,
                                                       std::size_t capacity) {
  std::string out;
  out.reserve(capacity);
  json::Writer w(out);
  w.raw("{\"");
  w.raw(Variant<V>::tag_key);
  w.raw("\":\"");
  w.raw(tag_of(message));
  w.raw("\"");
  Emitter e(w, version);
  std::visit(
      [&](const auto& alternative) { e.template fields<Emitter::Place::Following>(alternative); },
      message);
  w.raw("}");
  if (w.failed()) return std::unexpected(w.error());
  return out;
}

template <TaggedVariant V>
std::string_view tag_in(const V& message) {
  static_assert(Variant<V>::names.size() == std::variant_size_v<V>);
  const std::size_t i = message.index();  // variant_npos once valueless
  return i < Variant<V>::names.size() ? Variant<V>::names[i] : std::string_view{};
}

}  // namespace

std::string_view tag_of(const ClientMessage& message) {
  return tag_in(message);
}

std::string_view tag_of(const ServerMessage& message) {
  return tag_in(message);
}

std::optional<Version> known_version(std::uint32_t number) {
  if (number < static_cast<std::uint32_t>(kOldestVersion) ||
      number > static_cast<std::uint32_t>(kNewestVersion)) {
    return std::nullopt;
  }
  return static_cast<Version>(number);
}

std::expected<std::string, std::string> encode(const ClientMessage& message, Version version) {
  // Every client message fits the first allocation.
  return encode_message(message, version, 128);
}

std::expected<std::string, std::string> encode(const ServerMessage& message, Version version) {
  std::size_t capacity = 128;
  if (const auto* s = std::get_if<server_message::Snapshot>(&message)) {
    capacity += s->snapshot.players.size() * 420 + s->snapshot.bullets.size() * 40 +
                s->snapshot.events.size() * 90;
  }
  return encode_message(message, version, capacity);
}

}  // namespace tarvex::net
