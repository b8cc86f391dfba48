// A raw loopback TCP connection for the server's tests, whose sends never block: what an
// attacker, or a client that does not wait for answers, writes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tarvex::testing {

using std::chrono::milliseconds;

class Raw {
 public:
  explicit Raw(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(std::exchange(fd_, -1));
      return;
    }
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  // Every byte, waiting for room as needed; false once the peer has gone.
  bool send_all(std::string_view bytes) const {
    while (!bytes.empty()) {
      const long n = send_some(bytes);
      if (n < 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
      if (n == 0) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
    return true;
  }
  // Bytes taken now, or -1 once the peer has gone.
  long send_some(std::string_view bytes) const {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN ? 0 : -1;
    return n;
  }
  // What arrives within `timeout`, until the peer closes or pauses.
  std::string read(milliseconds timeout) const {
    std::string out;
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(timeout.count())) > 0) {
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
  }
  bool closed_by_peer(milliseconds timeout) const {
    pollfd p{fd_, POLLIN, 0};
    char chunk[4096];
    while (::poll(&p, 1, static_cast<int>(timeout.count())) > 0) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
};

}  // namespace tarvex::testing
