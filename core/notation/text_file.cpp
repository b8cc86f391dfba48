#include "core/notation/text_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/notation/utf8.hpp"

namespace tarvex {
namespace {

std::string system_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

struct FdCloser {
  explicit FdCloser(int file) : fd(file) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() { ::close(fd); }
  int fd;
};

// "larger than 4 MiB", "larger than 8 KiB", or in bytes when neither fits evenly.
std::string too_large(std::size_t max_bytes) {
  if (max_bytes >= (1u << 20) && max_bytes % (1u << 20) == 0) {
    return fmt::format("larger than {} MiB", max_bytes >> 20);
  }
  if (max_bytes >= 1024 && max_bytes % 1024 == 0) {
    return fmt::format("larger than {} KiB", max_bytes >> 10);
  }
  return fmt::format("larger than {} bytes", max_bytes);
}

}  // namespace

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path,
                                                       std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  const FdCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(system_error_text(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(system_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    return std::unexpected(too_large(max_bytes));
  }
  // The size only sizes the buffer: the file may grow while it is read, so the limit is checked
  // against what actually arrives.
  std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t got = 0;
  while (true) {
    if (got == text.size()) {
      if (text.size() > max_bytes) return std::unexpected(too_large(max_bytes));
      text.resize(std::min(max_bytes + 1, text.size() * 2));
    }
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return std::unexpected(too_large(max_bytes));
  text.resize(got);
  if (!utf8::is_valid(text))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace tarvex
