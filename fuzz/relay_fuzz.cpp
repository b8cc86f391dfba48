// Bytes from the cluster's Redis, as another node (or anything else able to publish) sent them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/cluster/relay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto message = tarvex::server::cluster::relay::decode(bytes)) {
    // What decodes is sent on unchanged.
    const auto again =
        tarvex::server::cluster::relay::decode(tarvex::server::cluster::relay::encode(*message));
    if (!again || !(*again == *message)) __builtin_trap();
  }
  return 0;
}
