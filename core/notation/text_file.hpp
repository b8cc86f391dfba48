#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvex {

// Far beyond any map, weapon table or tuning file, yet small enough to read at start-up.
inline constexpr std::size_t kMaxContentFileBytes = std::size_t{4} << 20;

// The whole file as UTF-8 text, or a one-line error: the system's text ("No such file or
// directory", "Is a directory"), "not a regular file" (a FIFO, a device), or "larger than
// 4 MiB" for a file past `max_bytes`. The file is opened without waiting (a FIFO in its place
// cannot hang the program) and only a regular file is read, never more than `max_bytes` of it
// (a link to /dev/zero cannot eat the memory).
std::expected<std::string, std::string> read_text_file(
    const std::filesystem::path& path, std::size_t max_bytes = kMaxContentFileBytes);

// Puts `text` in place of the file in one step: written to a new owner-only file beside it
// (same folder, so the same file system), flushed, then renamed over it, so a crash leaves the
// old file or the new one, never half of either. Creates the folder when missing. The error
// is the system's text.
std::expected<void, std::string> replace_text_file(const std::filesystem::path& path,
                                                   std::string_view text);

}  // namespace tarvex
