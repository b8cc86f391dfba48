// Any bytes through both message readers, in both protocol versions. Besides never crashing,
// leaking or tripping a sanitizer, whatever reads successfully must write back to a text that
// reads back to the same message, so the two directions never drift apart.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/net/protocol.hpp"

namespace {

using tarvex::net::Version;

template <class Message, class Decode>
void check_round_trip(const Message& message, Decode decode, Version version) {
  const auto text = tarvex::net::encode(message, version);
  // Decoded strings are valid UTF-8, so writing them cannot fail.
  if (!text) std::abort();
  const auto again = decode(*text, version);
  if (!again) std::abort();
  const auto text_again = tarvex::net::encode(*again, version);
  // Compared as text: a NaN (written as null) never equals itself as a value.
  if (!text_again || *text_again != *text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const Version version : {Version::V4, Version::V5}) {
    if (const auto server = tarvex::net::decode_server_message(text, version)) {
      check_round_trip(*server, tarvex::net::decode_server_message, version);
    }
    if (const auto client = tarvex::net::decode_client_message(text, version)) {
      check_round_trip(*client, tarvex::net::decode_client_message, version);
    }
  }
  return 0;
}
