// Any bytes as the settings file's text. Besides never crashing, leaking or tripping a
// sanitizer: whatever settings come out are written and read back the same, without a problem.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/app/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tarvex::settings::Read first = tarvex::settings::read(text);
  const tarvex::settings::Read again =
      tarvex::settings::read(tarvex::settings::write(first.settings));
  if (again.problem || !(again.settings == first.settings)) std::abort();
  return 0;
}
