// Any bytes through the delta reader, on a snapshot with players and bullets to change. What it
// accepts, rounded as the server rounds, the writer must turn back into a delta that rebuilds
// it exactly; the reader must never accept a position it cannot hold.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/net/delta.hpp"

namespace {

using namespace tarvex;

const Snapshot& base() {
  static const Snapshot s = [] {
    Snapshot b;
    b.time_left = 120.0f;
    for (PlayerId id = 1; id <= 3; ++id) {
      PlayerState p;
      p.id = id;
      p.name = "p" + std::to_string(id);
      p.position = {static_cast<float>(id), -1.5f};
      p.aim = {0.0f, 1.0f};
      p.input_seq = id == 2 ? std::optional<std::uint64_t>(7) : std::nullopt;
      b.players.push_back(p);
    }
    b.bullets = {{{0.0f, 0.0f}, {1.0f, 0.0f}}, {{2.0f, 1.0f}, {0.6f, 0.8f}}};
    return net::wire_rounded(b);
  }();
  return s;
}

std::string text_of(const Snapshot& s) {
  return net::encode(ServerMessage{server_message::Snapshot{s}}, net::Version::V5).value_or("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool on_nothing = size > 0 && data[0] == ' ';
  const auto read = net::apply_delta(on_nothing ? nullptr : &base(), text);
  if (!read) return 0;
  for (const BulletState& b : read->bullets) {
    if (!(std::abs(b.position.x) <= 65536.0f && std::abs(b.position.z) <= 65536.0f)) std::abort();
  }
  const Snapshot rounded = net::wire_rounded(*read);
  const auto again = net::encode_delta(on_nothing ? nullptr : &base(), rounded);
  if (!again) return 0;  // a string that is not UTF-8 is the writer's to refuse
  const auto rebuilt = net::apply_delta(on_nothing ? nullptr : &base(), *again);
  if (!rebuilt) std::abort();
  // Compared as text: a NaN (written as null) never equals itself as a value.
  if (text_of(*rebuilt) != text_of(rounded)) std::abort();
  return 0;
}
