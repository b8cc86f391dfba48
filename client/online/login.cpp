#include "client/online/login.hpp"
#include "client/online/system_error.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "client/online/login_text.hpp"
#include "core/notation/utf8.hpp"

#ifdef __APPLE__
#include <stdlib.h>  // arc4random_buf
#else
#include <sys/random.h>
#endif

namespace tarvex {
namespace {

// One deadline for the whole exchange, counted from accept: a client that trickles its request
// a byte at a time gets no more time than one that sends nothing.
constexpr std::chrono::milliseconds kConnectionDeadline{5000};
constexpr std::size_t kReadChunk = 8192;
// Far beyond any browser's request head; a client that sends more is not a browser.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxTokenBytes = 16384;

void set_flag(int fd, int flag, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, on ? (flags | flag) : (flags & ~flag));
}

void set_cloexec(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

std::expected<std::string, std::string> random_state() {
  unsigned char bytes[16];
#ifdef __APPLE__
  arc4random_buf(bytes, sizeof bytes);
#else
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    got += static_cast<std::size_t>(n);
  }
#endif
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0fu) | 0x40u);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3fu) | 0x80u);  // RFC 4122 variant
  std::string hex;
  for (const unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// A listening socket on one loopback address; `port` 0 lets the system choose.
std::expected<int, int> listen_on(int family, std::uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM, 0);
  if (fd < 0) return std::unexpected(errno);
  set_cloexec(fd);
  int rc = 0;
  if (family == AF_INET6) {
    const int only_v6 = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only_v6, sizeof only_v6);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(port);
    rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  // Non-blocking so that a connection that vanishes between poll and accept cannot stall us.
  set_flag(fd, O_NONBLOCK, true);
  return fd;
}

enum class Wait { Ready, TimedOut, Woken };

// Waits for `fd` to become readable, for up to `timeout_ms`, unless the server is being stopped.
Wait wait_readable(int fd, int wake_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  while (true) {
    const int n = ::poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wait::Woken;  // poll itself broke: nothing sensible left to wait for
    if (n == 0) return Wait::TimedOut;
    if (fds[1].revents != 0) return Wait::Woken;
    return Wait::Ready;
  }
}

using Clock = std::chrono::steady_clock;

// One accepted connection, read through a buffer. Every wait ends at the connection's deadline
// or as soon as the server stops.
class Connection {
 public:
  Connection(int fd, int wake_fd, Clock::time_point deadline)
      : fd_(fd), wake_fd_(wake_fd), deadline_(deadline) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { ::close(fd_); }

  int fd() const { return fd_; }

  // Bounds every write by what is left of the deadline; false when nothing is left.
  bool limit_sending() const {
    const int left = remaining_ms();
    if (left == 0) return false;
    timeval timeout{left / 1000, (left % 1000) * 1000};
    return ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0;
  }

  // What is left of the deadline, in whole milliseconds (0 once it has passed).
  int remaining_ms() const {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, kConnectionDeadline.count()));
  }

  // The next line including its "\n"; the rest of the input when it ends without one (empty at
  // the end). Nothing on a read failure, on silence, or when the head grows beyond all reason.
  std::optional<std::string> read_line() {
    while (true) {
      const auto newline = buffer_.find('\n', start_);
      const std::size_t end = newline != std::string::npos ? newline + 1 : buffer_.size();
      if (consumed_ + end > kMaxHeadBytes) return std::nullopt;
      if (newline != std::string::npos || ended_) return take(end - start_);
      if (!fill()) return std::nullopt;
    }
  }

  std::optional<std::string> read_exact(std::size_t count) {
    while (buffer_.size() - start_ < count) {
      if (ended_ || !fill()) return std::nullopt;
    }
    return take(count);
  }

  // Half-closes and reads away what the client may still be sending, briefly: closing with
  // unread input makes the system reset the connection, and the client may lose our answer.
  void finish() {
    ::shutdown(fd_, SHUT_WR);
    char sink[kReadChunk];
    for (int round = 0; round < 8; ++round) {
      if (wait_readable(fd_, wake_fd_, std::min(100, remaining_ms())) != Wait::Ready) return;
      if (::recv(fd_, sink, sizeof sink, 0) <= 0) return;
    }
  }

 private:
  std::string take(std::size_t count) {
    std::string out = buffer_.substr(start_, count);
    start_ += count;
    return out;
  }

  bool fill() {
    if (start_ > 0) {
      consumed_ += start_;
      buffer_.erase(0, start_);
      start_ = 0;
    }
    const int left = remaining_ms();
    if (left == 0 || wait_readable(fd_, wake_fd_, left) != Wait::Ready) return false;
    char chunk[kReadChunk];
    ssize_t n = 0;
    do {
      n = ::recv(fd_, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    if (n == 0) ended_ = true;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  int wake_fd_;
  Clock::time_point deadline_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t consumed_ = 0;
  bool ended_ = false;
};

struct Served {
  std::string_view state;
  std::string_view page;
  Sender<std::string>& tokens;
};

// Reads one request and answers it; returns without answering when the request cannot be read.
void serve_connection(Connection& conn, const Served& served) {
  const auto request_line = conn.read_line();
  if (!request_line || !utf8::is_valid(*request_line)) return;
  std::size_t content_length = 0;
  while (true) {
    const auto line = conn.read_line();
    if (!line || !utf8::is_valid(*line)) return;
    if (line->empty() || *line == "\r\n") break;
    if (const auto value = login::content_length_header(*line)) content_length = *value;
  }

  // Writing the answer counts against the same deadline: a client that stops reading it must
  // not hold a connection slot beyond it.
  if (!conn.limit_sending()) return;
  const auto request = login::parse_request_line(*request_line);
  const bool state_ok = login::state_matches(request.target, served.state);
  if (request.method == "GET" && request.path == "/") {
    if (state_ok) {
      login::respond(conn.fd(), "200 OK", "text/html; charset=utf-8", served.page);
    } else {
      login::respond(conn.fd(), "403 Forbidden", "text/plain", "forbidden");
    }
  } else if (request.method == "POST" && request.path == "/token") {
    if (state_ok && content_length >= 1 && content_length <= kMaxTokenBytes) {
      const auto body = conn.read_exact(content_length);
      if (!body) return;
      served.tokens.send(login::trim_whitespace(utf8::decode_lossy(*body)));
      login::respond(conn.fd(), "200 OK", "text/plain", "signed in");
    } else {
      login::respond(conn.fd(), "403 Forbidden", "text/plain", "forbidden");
    }
  } else {
    login::respond(conn.fd(), "404 Not Found", "text/plain", "not found");
  }
  conn.finish();
}

// One accepted connection on a thread of its own, from socket options to the last byte.
void serve_accepted(int fd, int wake_fd, Clock::time_point deadline, std::string_view state,
                    std::string_view page, Sender<std::string>& tokens) {
  Connection conn(fd, wake_fd, deadline);
  // Accepted sockets may inherit the listener's non-blocking mode; the waits are done by poll.
  set_flag(fd, O_NONBLOCK, false);
#ifdef SO_NOSIGPIPE
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return;
#endif
  serve_connection(conn, Served{state, page, tokens});
}

// A connection being served; `done` is its thread's last act, so joining it then never waits.
struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

// Accepts connections and serves each on its own thread, so a browser's speculative connection
// that never sends a byte holds back nobody else. Beyond the bound a connection is closed at
// once rather than queued: a flood of local connections costs nothing but their own refusal.
void serve(int listener, int wake_fd, const std::atomic<bool>& stop, std::string state,
           std::string page, Sender<std::string> tokens) {
  std::vector<Worker> workers;
  workers.reserve(login::kMaxConnections);  // so adding a worker never allocates
  auto reap = [&workers] {
    std::erase_if(workers, [](Worker& w) {
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
  };
  while (true) {
    if (wait_readable(listener, wake_fd, -1) == Wait::Woken || stop.load()) break;
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;  // a failed accept is the client's problem, not the server's
    const auto deadline = Clock::now() + kConnectionDeadline;
    set_cloexec(fd);
    if (stop.load()) {
      ::close(fd);
      break;
    }
    reap();
    if (workers.size() >= login::kMaxConnections) {
      ::close(fd);
      continue;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread thread([fd, wake_fd, deadline, &state, &page, tokens, done]() mutable {
        serve_accepted(fd, wake_fd, deadline, state, page, tokens);
        done->store(true);
      });
      workers.push_back(Worker{std::move(thread), std::move(done)});
    } catch (const std::system_error&) {
      ::close(fd);  // no thread to be had: refused like any connection beyond the bound
    }
  }
  // Every worker sees the wake-up as well, so this waits for nothing but their last steps.
  for (Worker& w : workers) w.thread.join();
}

bool make_wake_pipe(int (&fds)[2]) {
  if (::pipe(fds) != 0) return false;
  set_cloexec(fds[0]);
  set_cloexec(fds[1]);
  set_flag(fds[1], O_NONBLOCK, true);
  return true;
}

}  // namespace

struct LoginServer::Running {
  std::atomic<bool> stop{false};
  int wake[2] = {-1, -1};
  std::vector<int> listeners;
  std::vector<std::thread> threads;

  Running() = default;
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  ~Running() {
    stop.store(true);
    // One byte that nobody reads keeps the pipe readable, so every thread sees it, whether it is
    // waiting for a connection or in the middle of one.
    if (wake[1] >= 0) static_cast<void>(::write(wake[1], "x", 1));
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
    for (const int fd : listeners) ::close(fd);
    for (const int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
  }
};

LoginServer::LoginServer(Receiver<std::string> rx, std::string state_value,
                         std::uint16_t bound_port, std::unique_ptr<Running> running)
    : tokens(std::move(rx)),
      state(std::move(state_value)),
      port(bound_port),
      running_(std::move(running)) {}

LoginServer::LoginServer(LoginServer&&) noexcept = default;

LoginServer& LoginServer::operator=(LoginServer&& other) noexcept {
  if (this != &other) {
    running_.reset();  // stop our own server before taking over the other one
    tokens = std::move(other.tokens);
    state = std::move(other.state);
    port = other.port;
    running_ = std::move(other.running_);
  }
  return *this;
}

LoginServer::~LoginServer() {
  running_.reset();
}

void login::serve_connection(int socket, std::string_view state, Sender<std::string>& tokens) {
  serve_accepted(socket, -1, Clock::now() + kConnectionDeadline, state, login::page(state), tokens);
}

std::string LoginServer::address() const {
  return fmt::format("http://localhost:{}/?state={}", port, state);
}

std::expected<LoginServer, std::string> LoginServer::start(
    std::optional<std::string> firebase_config) {
  auto running = std::make_unique<Running>();
  const auto v4 = listen_on(AF_INET, 0);
  if (!v4) return std::unexpected(system_error_text(v4.error()));
  running->listeners.push_back(*v4);

  sockaddr_in bound{};
  socklen_t bound_len = sizeof bound;
  if (::getsockname(*v4, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  const std::uint16_t port = ntohs(bound.sin_port);

  auto state = random_state();
  if (!state) return std::unexpected(state.error());
  if (!make_wake_pipe(running->wake)) return std::unexpected(system_error_text(errno));
  auto [tx, rx] = channel<std::string>();

  // Browsers may resolve "localhost" to ::1 first; without IPv6 the IPv4 listener is enough.
  if (const auto v6 = listen_on(AF_INET6, port)) running->listeners.push_back(*v6);

  try {
    for (const int listener : running->listeners) {
      running->threads.emplace_back(serve, listener, running->wake[0], std::cref(running->stop),
                                    *state, login::page(*state, firebase_config), tx);
    }
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));  // threads already started are stopped
  }
  return LoginServer(std::move(rx), std::move(*state), port, std::move(running));
}

}  // namespace tarvex
