#include "tests/server/cluster_engines.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "tests/server/child_process.hpp"

namespace tarvex::testing {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kStopGrace = std::chrono::seconds(5);

// Redis reads its configuration's values as shell-like words, so a folder with a space or a
// quote in its name stays one value.
std::string quoted(const std::filesystem::path& path) {
  std::string out = "\"";
  for (const char c : path.string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// One PING as Redis's inline command, so that the tests need no client library.
bool answers_ping(const std::filesystem::path& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A Redis that hangs must not hang the test past its start limit.
  const timeval wait{.tv_sec = 1, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  constexpr std::string_view ping = "PING\r\n";
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ping.size());
  std::string answer;
  std::array<char, 64> buffer{};
  while (ok && answer.size() < 7) {
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    answer.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer.starts_with("+PONG");
}

// Whether `pid` itself holds a socket listening on 127.0.0.1:port. Asked of the kernel rather
// than by connecting: a connection would be forwarded to a node, turning the round robin one
// step before the test's first connection, and a program that took the port after we chose it
// would answer just the same.
bool listens_on(pid_t pid, std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  std::vector<std::string> sockets;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    // The kernel prints the address as the raw network-order word, and the port in hex.
    const std::string wanted = fmt::format("{:08X}:{:04X}", htonl(INADDR_LOOPBACK), port);
    if (local == wanted && state == "0A") sockets.push_back(fmt::format("socket:[{}]", inode));
  }
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(fd.path(), link_ec).string();
    if (!link_ec && std::ranges::find(sockets, target) != sockets.end()) return true;
  }
  return false;
}

}  // namespace

std::expected<std::unique_ptr<RedisServer>, std::string> RedisServer::start() {
  const auto exe = find_program("redis-server");
  if (!exe) return std::unexpected("no redis-server: run scripts/install-deps");
  std::unique_ptr<RedisServer> redis(new RedisServer);
  redis->exe_ = *exe;
  const auto dir = std::filesystem::absolute(redis->dir_.path());
  const auto socket = dir / "redis.sock";
  if (socket.string().size() >= sizeof(sockaddr_un::sun_path)) {
    return std::unexpected("the temporary folder's path is too long for a unix socket: " +
                           socket.string());
  }
  const auto log = dir / "redis.log";
  // No TCP at all, and nothing kept on disk: a test's data dies with it.
  redis->dir_.write("redis.conf", fmt::format("port 0\n"
                                              "unixsocket {}\n"
                                              "unixsocketperm 700\n"
                                              "save \"\"\n"
                                              "appendonly no\n"
                                              "daemonize no\n"
                                              "dir {}\n"
                                              "logfile {}\n",
                                              quoted(socket), quoted(dir), quoted(log)));
  if (auto ran = redis->run(); !ran) return std::unexpected(ran.error());
  return redis;
}

std::expected<void, std::string> RedisServer::run() {
  const auto dir = std::filesystem::absolute(dir_.path());
  const auto socket = dir / "redis.sock";
  const auto log = dir / "redis.log";
  // SIGKILL when the test dies: nothing of it is worth a clean stop.
  pid_ = spawn({exe_.string(), (dir / "redis.conf").string()}, dir, log, std::nullopt,
               Tie::ToParent, SIGKILL);
  if (pid_ < 0) return std::unexpected("cannot fork for redis-server");
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!answers_ping(socket)) {
    if (ended(pid_)) {
      pid_ = -1;
      return std::unexpected("redis-server ended: " + tail_of(log));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return std::unexpected("redis-server did not answer PING: " + tail_of(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

RedisServer::~RedisServer() {
  stop();
}

void RedisServer::stop() {
  tarvex::testing::stop(std::exchange(pid_, -1), SIGTERM, kStopGrace);
}

std::expected<void, std::string> RedisServer::start_again() {
  if (pid_ > 0) return std::unexpected("redis-server is running");
  return run();
}

std::string RedisServer::url() const {
  return "unix://" + (std::filesystem::absolute(dir_.path()) / "redis.sock").string();
}

std::expected<std::unique_ptr<Haproxy>, std::string> Haproxy::start(
    const std::vector<std::uint16_t>& backend_ports) {
  if (backend_ports.empty()) return std::unexpected("haproxy wants at least one backend");
  const auto exe = find_program("haproxy");
  if (!exe) return std::unexpected("no haproxy: run scripts/install-deps");
  std::unique_ptr<Haproxy> proxy(new Haproxy);
  const auto log = proxy->dir_.path() / "haproxy.log";
  // The port is free when chosen but may be taken before HAProxy binds it; it then exits, and a
  // new port is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto port = free_loopback_port();
    if (!port) return std::unexpected("cannot find a free loopback port");
    std::string config = fmt::format(
        "global\n"
        "  maxconn 4096\n"
        "\n"
        "defaults\n"
        "  mode tcp\n"
        "  timeout connect 5s\n"
        "  timeout client 1h\n"
        "  timeout server 1h\n"
        "\n"
        "frontend tarvex\n"
        "  bind 127.0.0.1:{}\n"
        "  default_backend nodes\n"
        "\n"
        "backend nodes\n"
        "  balance roundrobin\n",
        *port);
    for (std::size_t k = 0; k < backend_ports.size(); ++k) {
      config += fmt::format("  server n{} 127.0.0.1:{}\n", k + 1, backend_ports[k]);
    }
    const auto file = proxy->dir_.write("haproxy.cfg", config);
    // -db: in the foreground, so that the pid is HAProxy's own.
    proxy->pid_ = spawn({exe->string(), "-f", file.string(), "-db"}, proxy->dir_.path(), log,
                        std::nullopt, Tie::ToParent, SIGKILL);
    if (proxy->pid_ < 0) return std::unexpected("cannot fork for haproxy");
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!listens_on(proxy->pid_, *port)) {
      if (ended(proxy->pid_)) {
        proxy->pid_ = -1;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return std::unexpected("haproxy did not listen: " + tail_of(log));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (proxy->pid_ > 0) {
      proxy->port_ = *port;
      proxy->config_ = std::move(config);
      return proxy;
    }
  }
  return std::unexpected("haproxy ended five times: " + tail_of(log));
}

Haproxy::~Haproxy() {
  stop(pid_, SIGTERM, kStopGrace);
}

}  // namespace tarvex::testing
