// Any bytes as the saved session file, read through the real file reader. Besides never
// crashing, leaking or tripping a sanitizer: a token that loads saves and loads back the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/online/session.hpp"

namespace {

const std::filesystem::path& session_path() {
  static const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                            ("tarvex-fuzz-session-" + std::to_string(::getpid())) /
                                            "session.json";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tarvex::SessionStore store{session_path()};
  std::filesystem::create_directories(store.path.parent_path());
  std::ofstream(store.path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const std::string server = "https://play.example";
  const auto token = store.load(server);
  if (token) {
    if (!store.save(server, *token)) std::abort();
    if (store.load(server) != token) std::abort();
  }
  store.clear();
  return 0;
}
