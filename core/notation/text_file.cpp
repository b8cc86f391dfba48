#include "core/notation/text_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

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

namespace {

std::expected<void, std::string> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    if (wrote == 0) return std::unexpected(std::string("failed to write whole buffer"));
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  static_cast<void>(::fsync(fd));  // the rename is done; a folder that cannot sync is no failure
  ::close(fd);
}

}  // namespace

std::expected<void, std::string> replace_text_file(const std::filesystem::path& path,
                                                   std::string_view text) {
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
  }
  std::string temp_name = path.string() + ".XXXXXX";
  std::vector<char> temp(temp_name.begin(), temp_name.end());
  temp.push_back('\0');
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  const auto fail = [&](std::string why) -> std::expected<void, std::string> {
    ::unlink(temp.data());
    return std::unexpected(std::move(why));
  };
  if (auto wrote = write_all(fd, text); !wrote) {
    ::close(fd);
    return fail(wrote.error());
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(system_error_text(error));
  }
  if (::close(fd) != 0) return fail(system_error_text(errno));
  if (::rename(temp.data(), path.c_str()) != 0) return fail(system_error_text(errno));
  sync_folder(folder);
  return {};
}

}  // namespace tarvex
