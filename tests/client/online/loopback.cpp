/*
 * Gives tests plain POSIX sockets on the loopback address: a client, a small HTTP server that
 * records what it is sent, and a port that refuses connections. The server runs on one thread of
 * its own and takes one connection at a time. A mutex guards the recorded requests and the
 * prepared answer, since the test thread may read or replace them meanwhile.
 */
#include "tests/client/online/loopback.hpp"

#include <cctype>
#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tarvex::testing {
namespace {

#ifdef MSG_NOSIGNAL
// Without this flag, writing to a peer that has closed could raise SIGPIPE and end the test
// process.
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0;
#endif

bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // True also when the peer has closed or failed; the recv that follows then returns 0 or less. A
  // timeout and a poll error both give false.
  return ::poll(&p, 1, timeout_ms) > 0;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes. On an error the rest is dropped silently, and the
    // caller notices only through what it reads next.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), kNoSignal);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::uint16_t bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

int bind_loopback_v4() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0, so the system picks a free one; bound_port finds out which.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  return fd;
}

}  // namespace

Client::Client(std::uint16_t port, Family family) {
  int rc = -1;
  if (family == Family::V4) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } else {
    fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(port);
    rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0 && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

void Client::send(std::string_view bytes) const {
  send_all(fd_, bytes);
}

void Client::finish_sending() const {
  ::shutdown(fd_, SHUT_WR);
}

std::string Client::read_all(int timeout_ms) const {
  std::string out;
  char chunk[4096];
  // The timeout applies to each wait, not to the whole read. A close, an error and a timeout all
  // return what has arrived so far.
  while (wait_readable(fd_, timeout_ms)) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

bool Client::closed_by_peer(int timeout_ms) const {
  char chunk[4096];
  while (wait_readable(fd_, timeout_ms)) {
    if (::recv(fd_, chunk, sizeof chunk, 0) <= 0) return true;
  }
  return false;
}

std::string exchange(std::uint16_t port, std::string_view request, Family family) {
  Client client(port, family);
  if (!client.connected()) return "(no connection)";
  client.send(request);
  client.finish_sending();
  return client.read_all();
}

StubHttpServer::StubHttpServer() {
  listener_ = bind_loopback_v4();
  ::listen(listener_, 16);
  port_ = bound_port(listener_);
  answer_ = response("200 OK", "{}");
  thread_ = std::thread([this] { serve(); });
}

StubHttpServer::~StubHttpServer() {
  // An idle serve sees the flag within about 20 ms. The listener is closed only after the join,
  // because serve polls it until then.
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string StubHttpServer::url() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

void StubHttpServer::answer_with(std::string raw_response) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(raw_response);
}

std::vector<RecordedRequest> StubHttpServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string StubHttpServer::response(std::string_view status, std::string_view body,
                                     std::string_view type) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      status, type, body.size(), body);
}

void StubHttpServer::serve() {
  while (!stop_) {
    if (!wait_readable(listener_, 20)) continue;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    std::string data;
    char chunk[4096];
    std::size_t head_end = std::string::npos;
    // The search runs before the wait, so a head already received does not cost another 2 s.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos && wait_readable(fd, 2000)) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      data.append(chunk, static_cast<std::size_t>(n));
    }
    RecordedRequest request;
    // A request whose head never completes is still recorded, with its fields left empty, and
    // answered.
    if (head_end != std::string::npos) {
      std::string_view head(data.data(), head_end);
      const auto line_end = head.find("\r\n");
      const std::string_view line = head.substr(0, line_end);
      const auto sp1 = line.find(' ');
      const auto sp2 = line.find(' ', sp1 + 1);
      request.method = line.substr(0, sp1);
      // For "POST /token HTTP/1.1" sp1 is 4 and sp2 is 11, so the target is the 6 characters from
      // position 5.
      request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
      while (at < head.size()) {
        auto end = head.find("\r\n", at);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view header = head.substr(at, end - at);
        const auto colon = header.find(':');
        std::string name(header.substr(0, colon));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string_view value = header.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        // Names are lower-cased for lookup, and a repeated header keeps only its last value.
        request.headers[name] = std::string(value);
        at = end + 2;
      }
      std::size_t length = 0;
      if (const auto it = request.headers.find("content-length"); it != request.headers.end()) {
        length = std::stoul(it->second);
      }
      request.body = data.substr(head_end + 4);
      while (request.body.size() < length && wait_readable(fd, 2000)) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        request.body.append(chunk, static_cast<std::size_t>(n));
      }
    }
    std::string answer;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the answer goes out, so a client that has its answer finds its request in
      // requests(). The answer is copied so that sending needs no lock.
      requests_.push_back(std::move(request));
      answer = answer_;
    }
    send_all(fd, answer);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}

// Bound but never listening, so connections are refused while the port stays reserved. fd_ has to
// be declared before port_, as members are initialised in declaration order.
ClosedPort::ClosedPort() : fd_(bind_loopback_v4()), port_(bound_port(fd_)) {}

ClosedPort::~ClosedPort() {
  ::close(fd_);
}

}  // namespace tarvex::testing
