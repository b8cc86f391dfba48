/*
 * Tries a short list of places for the content folder and returns the first that has a maps folder
 * inside. The program's own path supplies two of them; when it cannot be learned, only the
 * relative assets folder is tried.
 */
#include "client/app/content_find.hpp"

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace tarvex::content_find {

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
#if defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  // A nonzero result means the path did not fit, so the buffer must not be used.
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  auto path = std::filesystem::canonical(buffer.c_str(), ec);
#else
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
  if (ec || path.empty()) return std::nullopt;
  return path;
}

namespace {

bool has_maps_folder(const std::filesystem::path& candidate) {
  std::error_code ec;
  // A failed lookup counts as no folder instead of throwing.
  return std::filesystem::is_directory(candidate / "maps", ec);
}

}  // namespace

std::optional<std::filesystem::path> find() {
  std::vector<std::filesystem::path> candidates{"assets"};
  if (const auto exe = executable_path(); exe && exe->has_parent_path()) {
    const auto dir = exe->parent_path();
    candidates.push_back(dir / "assets");
    candidates.push_back(dir / "../Resources/assets");
  }
  for (const auto& candidate : candidates) {
    if (has_maps_folder(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tarvex::content_find
