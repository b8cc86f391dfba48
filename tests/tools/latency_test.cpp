// tarvex-latency as a person runs it, between a client and a server of the test's own on
// loopback: bytes forwarded unchanged both ways, the delay added to each direction, the order
// kept under jitter, and a cut (by Enter or by SIGUSR1) ending every connection at once while
// new ones are still taken.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.hpp"

namespace tarvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Only a bound for a failing run; no figure here is judged by how long it took.
constexpr auto kPatience = 10s;

bool ready(int fd, short events, std::chrono::milliseconds limit) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Up to `want` bytes, fewer when the stream ends or nothing comes for a while.
std::string receive(int fd, std::size_t want = SIZE_MAX) {
  std::string got;
  char buffer[65536];
  while (got.size() < want && ready(fd, POLLIN, kPatience)) {
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, want - got.size()), 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Whether the connection ends (closed or reset) before anything more arrives.
bool ends(int fd) {
  if (!ready(fd, POLLIN, kPatience)) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// A loopback server of the test's own; each connection is handed to `serve` on a thread.
class Target {
 public:
  explicit Target(std::function<void(int)> serve) : serve_(std::move(serve)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0) {
      ADD_FAILURE() << "no loopback port to listen on";
    }
    socklen_t size = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    accepting_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        const std::lock_guard lock(mutex_);
        connections_.push_back(fd);
        serving_.emplace_back([this, fd] {
          serve_(fd);
          ++ended_;
        });
      }
    });
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target() {
    ::shutdown(listener_, SHUT_RDWR);
    accepting_.join();
    ::close(listener_);
    const std::lock_guard lock(mutex_);
    for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : serving_) t.join();
    for (const int fd : connections_) ::close(fd);
  }

  std::uint16_t port() const { return port_; }
  // Connections whose serving has ended, their peer gone.
  int ended() const { return ended_; }

 private:
  std::function<void(int)> serve_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread accepting_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> serving_;
  std::atomic<int> ended_{0};
};

void echo(int fd) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0 || !send_all(fd, {buffer, static_cast<std::size_t>(n)})) break;
  }
  ::shutdown(fd, SHUT_WR);
}

// The real tarvex-latency in front of `to`, its standard input and output pipes of the test's.
class Latency {
 public:
  Latency(std::uint16_t to, int delay_ms, int jitter_ms) {
    std::vector<std::string> argv = {TARVEX_LATENCY_EXE,
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--to",
                                     "127.0.0.1:" + std::to_string(to),
                                     "--delay",
                                     std::to_string(delay_ms),
                                     "--jitter",
                                     std::to_string(jitter_ms)};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    keys_ = in[1];
    said_ = out[0];
    const std::string first = line();
    const auto colon = first.find(':');
    if (first.starts_with("listening on 127.0.0.1:") && colon != std::string::npos) {
      port_ = static_cast<std::uint16_t>(std::stoi(first.substr(colon + 1)));
    }
  }
  Latency(const Latency&) = delete;
  Latency& operator=(const Latency&) = delete;
  ~Latency() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(keys_);
    ::close(said_);
  }

  std::uint16_t port() const { return port_; }
  void press_enter() const { EXPECT_EQ(::write(keys_, "\n", 1), 1); }
  void signal_cut() const { ::kill(pid_, SIGUSR1); }
  // Its next line on standard output, without the line break.
  std::string line() const {
    std::string text;
    char c = 0;
    while (ready(said_, POLLIN, kPatience) && ::read(said_, &c, 1) == 1 && c != '\n') text += c;
    return text;
  }

 private:
  pid_t pid_ = -1;
  int keys_ = -1;
  int said_ = -1;
  std::uint16_t port_ = 0;
};

TEST(LatencyTool, ForwardsEveryByteUnchangedEachWay) {
  // The server takes everything until the client's end, then answers with bytes of its own:
  // what each side got is only what the other sent, and each end is passed on.
  const std::string sent = random_bytes(3 << 20, 1);
  const std::string reply = random_bytes(1 << 20, 2);
  std::promise<std::string> arrived;
  Target target([&](int fd) {
    arrived.set_value(receive(fd));
    send_all(fd, reply);
    ::shutdown(fd, SHUT_WR);
  });
  const Latency latency(target.port(), 20, 10);
  ASSERT_NE(latency.port(), 0);
  const int client = connect_to(latency.port());
  ASSERT_GE(client, 0);
  std::mt19937 random(3);
  for (std::size_t at = 0; at < sent.size();) {
    const std::size_t piece = std::min<std::size_t>(1 + random() % 20000, sent.size() - at);
    ASSERT_TRUE(send_all(client, std::string_view(sent).substr(at, piece)));
    at += piece;
  }
  ::shutdown(client, SHUT_WR);
  const std::string back = receive(client);
  ::close(client);
  const std::string got = arrived.get_future().get();
  EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes, or changed";
  EXPECT_TRUE(back == reply) << back.size() << " of " << reply.size() << " bytes, or changed";
}

TEST(LatencyTool, ARoundTripTakesAtLeastTheDelayBothWays) {
  Target target(echo);
  const Latency latency(target.port(), 100, 0);
  const int client = connect_to(latency.port());
  ASSERT_GE(client, 0);
  for (int trip = 0; trip < 3; ++trip) {
    const auto began = Clock::now();
    ASSERT_TRUE(send_all(client, "ping"));
    ASSERT_EQ(receive(client, 4), "ping");
    EXPECT_GE(Clock::now() - began, 200ms) << "trip " << trip;
  }
  ::close(client);
}

TEST(LatencyTool, JitterNeverReordersWhatOneSideSent) {
  // Numbered messages a millisecond apart, each held back 0 to 80 ms on each way: with the
  // pieces written as they fall due, neighbours would swap.
  Target target(echo);
  const Latency latency(target.port(), 40, 40);
  const int client = connect_to(latency.port());
  ASSERT_GE(client, 0);
  std::string sent;
  for (int i = 0; i < 300; ++i) {
    const std::string message = "<" + std::to_string(i) + ">";
    sent += message;
    ASSERT_TRUE(send_all(client, message));
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(receive(client, sent.size()), sent);
  ::close(client);
}

enum class Cut { ByEnter, BySignal };

TEST(LatencyTool, ACutEndsEveryConnectionOnBothSidesAndNewOnesStillWork) {
  Target target(echo);
  const Latency latency(target.port(), 10, 0);
  int ended = 0;  // the server's connections that must have ended by now
  for (const Cut how : {Cut::ByEnter, Cut::BySignal}) {
    SCOPED_TRACE(how == Cut::ByEnter ? "Enter" : "SIGUSR1");
    std::vector<int> clients;
    for (int i = 0; i < 2; ++i) {
      clients.push_back(connect_to(latency.port()));
      ASSERT_TRUE(send_all(clients.back(), "hello"));
      ASSERT_EQ(receive(clients.back(), 5), "hello");  // through to the server and back
    }
    // Sent but still held back when the cut comes: dropped with the connection.
    ASSERT_TRUE(send_all(clients[0], "late"));
    if (how == Cut::ByEnter) {
      latency.press_enter();
    } else {
      latency.signal_cut();
    }
    EXPECT_EQ(latency.line(), "cut 2 connections");
    for (const int fd : clients) {
      EXPECT_TRUE(ends(fd));
      ::close(fd);
    }
    ended += 2;
    const auto deadline = Clock::now() + kPatience;
    while (target.ended() < ended && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(target.ended(), ended) << "the server's side was left open";

    // A new connection afterwards plays and ends as any other.
    const int fresh = connect_to(latency.port());
    ASSERT_TRUE(send_all(fresh, "again"));
    EXPECT_EQ(receive(fresh, 5), "again");
    ::shutdown(fresh, SHUT_WR);
    EXPECT_EQ(receive(fresh), "");
    ::close(fresh);
    ++ended;
  }
}

TEST(LatencyTool, ABadCommandLineIsOneLineAndNothingStarts) {
  const std::string exe = TARVEX_LATENCY_EXE;
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--listen", "127.0.0.1:0"},
      {"--to", "127.0.0.1:7878"},
      {"--listen", "localhost:0", "--to", "127.0.0.1:7878"},
      {"--listen", "127.0.0.1", "--to", "127.0.0.1:7878"},
      {"--listen", "127.0.0.1:70000", "--to", "127.0.0.1:7878"},
      {"--listen", "127.0.0.1:0", "--to", "127.0.0.1:0"},
      {"--listen", "127.0.0.1:0", "--to", "127.0.0.1:7878", "--delay", "-5"},
      {"--listen", "127.0.0.1:0", "--to", "127.0.0.1:7878", "--delay", "75ms"},
      {"--listen", "127.0.0.1:0", "--to", "127.0.0.1:7878", "--delay", "20000"},
      {"--listen", "127.0.0.1:0", "--to", "127.0.0.1:7878", "--delay", "10", "--jitter", "20"},
      {"--listen", "127.0.0.1:0", "--to", "127.0.0.1:7878", "--delay"},
      {"--listen", "127.0.0.1:0", "--to", "127.0.0.1:7878", "--reorder"},
  };
  for (const auto& args : bad) {
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult run = run_process(argv, std::filesystem::temp_directory_path());
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_TRUE(run.err.starts_with("tarvex-latency: ") && run.err.find('\n') == run.err.size() - 1)
        << shown << ": " << run.err;
  }
  // A port already taken is no usage error, but still one line.
  Target taken(echo);
  const auto held = run_process(
      {exe, "--listen", "127.0.0.1:" + std::to_string(taken.port()), "--to", "127.0.0.1:7878"},
      std::filesystem::temp_directory_path());
  EXPECT_EQ(held.status, 1);
  EXPECT_TRUE(held.err.starts_with("tarvex-latency: cannot listen on ")) << held.err;
  const auto help = run_process({exe, "--help"}, std::filesystem::temp_directory_path());
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.find("SIGUSR1") != std::string::npos) << help.out;
}

}  // namespace
}  // namespace tarvex
