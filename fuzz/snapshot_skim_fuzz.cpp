// Any bytes through the snapshot reader that skips states. Whatever the strict reader accepts,
// it must accept too, and read the same but for the players and bullets it leaves empty; it
// never touches any other message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/net/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto skimmed = tarvex::net::decode_without_states(text);
  auto strict = tarvex::net::decode_server_message(text);
  if (!strict) return 0;
  if (!skimmed) std::abort();
  if (auto* snapshot = std::get_if<tarvex::server_message::Snapshot>(&*strict)) {
    snapshot->snapshot.players.clear();
    snapshot->snapshot.bullets.clear();
  }
  // Compared as text: a NaN (written as null) never equals itself as a value.
  if (tarvex::net::encode(*skimmed) != tarvex::net::encode(*strict)) std::abort();
  return 0;
}
