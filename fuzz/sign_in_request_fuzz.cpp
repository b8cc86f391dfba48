// Any bytes as one request to the sign-in server's connection reader, over a real socket pair.
// Besides never crashing, leaking or tripping a sanitizer: the answer is one of the four the
// server gives (or none), and a token is handed over exactly when "signed in" is answered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <unistd.h>

#include "client/online/login.hpp"

namespace {

// A fixed state; inputs that carry it reach the page and the token paths.
constexpr std::string_view kState = "0123456789abcdef0123456789abcdef";

std::string read_everything(int fd) {
  std::string out;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
    out.append(chunk, static_cast<std::size_t>(n));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The request must fit in the socket's buffer: the reader runs after it has all been written.
  if (size > 65536) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  const int sndbuf = 1 << 20;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &sndbuf, sizeof sndbuf);
  if (size > 0 && ::send(fds[0], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;  // the buffer would not take it all: not an input this harness can give
  }
  ::shutdown(fds[0], SHUT_WR);

  auto [tx, rx] = tarvex::channel<std::string>();
  tarvex::login::serve_connection(fds[1], kState, tx);  // closes fds[1]
  const std::string answer = read_everything(fds[0]);
  ::close(fds[0]);

  const bool token = rx.try_recv().has_value();
  const bool signed_in = answer.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n");
  if (token != signed_in) std::abort();
  if (!answer.empty() && !answer.starts_with("HTTP/1.1 200 OK\r\n") &&
      !answer.starts_with("HTTP/1.1 403 Forbidden\r\n") &&
      !answer.starts_with("HTTP/1.1 404 Not Found\r\n")) {
    std::abort();
  }
  return 0;
}
