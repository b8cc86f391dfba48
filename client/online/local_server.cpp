#include "client/online/local_server.hpp"
#include "client/online/system_error.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX kill and sigaction
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/channel.hpp"

extern char** environ;

namespace tarvex::online {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kFirstLook{1000};
constexpr milliseconds kLookWhileStarting{250};
constexpr milliseconds kBetweenLooks{40};
// Where the server finds its end of the pipe from this program; named to it by --parent-pipe.
constexpr int kServerPipe = 3;

int left_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  // Clamped because poll() takes a negative timeout as "wait forever"; a passed deadline must give
  // 0.
  return left > 0 ? static_cast<int>(left) : 0;
}

// True means some event arrived, which includes an error or hang-up, so callers still check
// SO_ERROR or the recv() result. A retry after EINTR recomputes the time left, so signals cannot
// extend the wait.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, left_ms(deadline));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// What came back for GET /healthz, or nothing when the connection was refused outright.
struct Answered {
  // False only after ECONNREFUSED. A timeout or a local failure leaves it true with an empty
  // reply, which probe() turns into SomethingElse, so no server is started on a doubtful address.
  bool connected = false;
  std::string reply;
};

Answered ask_health(const std::string& host, std::uint16_t port, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Only dotted IPv4 text passes; a name such as "localhost" ends here.
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return {true, {}};
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return {true, {}};
  Answered out;
  // Only a refusal means nothing listens; a connection that hangs is something else's.
  int error = 0;
  // A non-blocking connect normally reports EINPROGRESS, and its real outcome is read from
  // SO_ERROR once the socket is writable. On a timeout `error` stays EINPROGRESS: neither refused
  // nor established.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    error = errno;
    if (error == EINPROGRESS && wait_for(fd, POLLOUT, deadline)) {
      socklen_t size = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    }
  }
  out.connected = error != ECONNREFUSED;
  const bool connected = error == 0;
  if (connected) {
    const std::string request = fmt::format(
        "GET /healthz HTTP/1.1\r\nHost: {}:{}\r\nConnection: close\r\n\r\n", host, port);
    // MSG_NOSIGNAL turns a peer that has already closed into an error return instead of a SIGPIPE
    // that could end this process.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[1024];
      // Reads until the peer closes, the deadline passes or the cap is met. The size is tested
      // before each read, so 4095 bytes held plus a full buffer gives at most 5119.
      while (out.reply.size() < 4096 && wait_for(fd, POLLIN, deadline)) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.reply.append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  ::close(fd);
  return out;
}

struct News {
  LocalServerState state = LocalServerState::Checking;
  std::string reason;
  // True only in the Starting and Ready news sent while the spawned child is still held; every
  // Failed carries false.
  bool ours = false;
};

// The last line the server wrote, which is where it says why it stopped.
std::string last_line(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  // Cuts at 200 bytes, so the result is at most 203 with the dots.
  if (last.size() > 200) last = last.substr(0, 200) + "...";
  return last;
}

// `pid` must be a positive, not yet reaped child: kill() gives -1 a far wider meaning, and a
// reaped number may belong to another process. Blocks until the child is reaped.
void stop_child(pid_t pid, milliseconds limit) {
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      // It had its chance to finish cleanly; a server left behind would hold the port.
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
}

// Both ends close on exec, so no program this one starts holds the writing end, which would keep
// the server alive after us; the server gets its end by dup2, which clears that flag. macOS has
// no pipe2, and a program started in the moment between its pipe and fcntl would inherit the
// writing end; nothing here starts programs that fast.
std::expected<std::array<int, 2>, std::string> closing_pipe() {
  std::array<int, 2> fds{-1, -1};
#ifdef __linux__
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
    return std::unexpected(fmt::format("cannot make a pipe: {}", system_error_text(errno)));
  }
#else
  if (::pipe(fds.data()) != 0) {
    return std::unexpected(fmt::format("cannot make a pipe: {}", system_error_text(errno)));
  }
  for (const int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
  // dup2 onto itself would leave the flag set on some systems, and the server without its end.
  if (fds[0] == kServerPipe) {
    const int moved = ::fcntl(fds[0], F_DUPFD_CLOEXEC, kServerPipe + 1);
    ::close(fds[0]);
    fds[0] = moved;
    if (moved < 0) {
      ::close(fds[1]);
      return std::unexpected(fmt::format("cannot make a pipe: {}", system_error_text(errno)));
    }
  }
  return fds;
}

// The started server and the writing end of its pipe: this process ending in any way (killed,
// crashed, its display gone) closes that end, and the server stops on the end of its pipe.
// Nothing is ever written to it. The parent-death signal would do on Linux alone, and would fire
// as soon as the thread that started the server ends, which this one's does once it is ready.
struct Spawned {
  pid_t pid = -1;
  int pipe = -1;
};

std::expected<Spawned, std::string> spawn(const LocalServerPlan& plan) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(plan.program, ec) ||
      ::access(plan.program.c_str(), X_OK) != 0) {
    return std::unexpected(
        fmt::format("there is no tarvex-server beside the program ({})", plan.program.string()));
  }
  std::filesystem::create_directories(plan.data, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("cannot make its data folder {}: {}", plan.data.string(), ec.message()));
  }
  const auto pipe = closing_pipe();
  if (!pipe) return std::unexpected(pipe.error());
  const auto [server_end, our_end] = *pipe;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // First, in case the pipe took a standard descriptor this program had closed.
  posix_spawn_file_actions_adddup2(&files, server_end, kServerPipe);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, plan.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  // The window library may block or catch signals in this process; the server must get its
  // SIGTERM as a fresh process would.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text{plan.program.string()};
  argv_text.insert(argv_text.end(), plan.args.begin(), plan.args.end());
  argv_text.insert(argv_text.end(), {"--parent-pipe", std::to_string(kServerPipe)});
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, plan.program.c_str(), &files, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  ::close(server_end);
  if (rc != 0) {
    ::close(our_end);
    return std::unexpected(
        fmt::format("cannot run {}: {}", plan.program.string(), system_error_text(rc)));
  }
  return Spawned{pid, our_end};
}

std::string address_of(const LocalServerPlan& plan) {
  return fmt::format("{}:{}", plan.host, plan.port);
}

}  // namespace

Listener probe(const std::string& host, std::uint16_t port, milliseconds limit) {
  const Answered answer = ask_health(host, port, limit);
  if (!answer.connected) return Listener::Nothing;
  // The reply must end exactly with a blank line and "ok"; a body of "ok\n" does not count as
  // healthy.
  const bool healthy =
      (answer.reply.starts_with("HTTP/1.1 200") || answer.reply.starts_with("HTTP/1.0 200")) &&
      answer.reply.ends_with("\r\n\r\nok");
  return healthy ? Listener::TarvexServer : Listener::SomethingElse;
}

std::string local_server_url() {
  return fmt::format("http://127.0.0.1:{}", net::kDefaultPort);
}

LocalServerPlan LocalServerPlan::standard(const std::filesystem::path& program_folder,
                                          const std::filesystem::path& data_folder) {
  LocalServerPlan plan;
  plan.program = program_folder / "tarvex-server";
  plan.data = data_folder;
  plan.log = data_folder / "tarvex-server.log";
  // A lone player's quick play starts against bots at once: there is nobody else to wait for.
  plan.args = {"--listen", address_of(plan),     "--guest-sign-in",   "--bots",
               "--data",   data_folder.string(), "--quick-play-wait", "0"};
  return plan;
}

struct LocalServer::Running {
  std::atomic<bool> stop{false};
  std::atomic<pid_t> child{-1};
  int pipe = -1;  // the writing end of the started server's pipe; set and closed on `thread`
  milliseconds stop_limit{};
  Receiver<News> news;
  News known;
  std::thread thread;

  Running() = default;
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (const pid_t pid = child.exchange(-1); pid > 0) stop_child(pid, stop_limit);
    close_pipe();
  }

  void close_pipe() {
    if (pipe >= 0) ::close(pipe);
    pipe = -1;
  }

  void run(const LocalServerPlan& plan, Sender<News>& tell) {
    const std::string address = address_of(plan);
    const Listener first = probe(plan.host, plan.port, kFirstLook);
    if (first == Listener::TarvexServer) {
      tell.send({LocalServerState::Ready, {}, false});
      return;
    }
    if (first == Listener::SomethingElse) {
      tell.send({LocalServerState::Failed,
                 fmt::format("another program is using {}; close it, or play on another server "
                             "with --server URL",
                             address),
                 false});
      return;
    }
    const auto spawned = spawn(plan);
    if (!spawned) {
      tell.send({LocalServerState::Failed, spawned.error(), false});
      return;
    }
    const pid_t pid = spawned->pid;
    pipe = spawned->pipe;
    child = pid;
    tell.send({LocalServerState::Starting, {}, true});
    const auto deadline = Clock::now() + plan.listen_limit;
    while (!stop) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        child = -1;
        close_pipe();
        // Another program may have started one at the same moment and won the port.
        if (probe(plan.host, plan.port, kLookWhileStarting) == Listener::TarvexServer) {
          tell.send({LocalServerState::Ready, {}, false});
        } else {
          const std::string said = last_line(plan.log);
          tell.send({LocalServerState::Failed,
                     said.empty() ? fmt::format("it stopped at once (see {})", plan.log.string())
                                  : fmt::format("it stopped: {}", said),
                     false});
        }
        return;
      }
      if (probe(plan.host, plan.port, kLookWhileStarting) == Listener::TarvexServer) {
        tell.send({LocalServerState::Ready, {}, true});
        return;
      }
      if (Clock::now() >= deadline) {
        if (const pid_t late = child.exchange(-1); late > 0) stop_child(late, stop_limit);
        close_pipe();
        tell.send({LocalServerState::Failed,
                   fmt::format("it did not listen on {} within {} s (see {})", address,
                               plan.listen_limit.count() / 1000, plan.log.string()),
                   false});
        return;
      }
      std::this_thread::sleep_for(kBetweenLooks);
    }
  }
};

LocalServer LocalServer::start(LocalServerPlan plan) {
  auto running = std::make_unique<Running>();
  // Set before the thread exists, because run() reads it without a lock.
  running->stop_limit = plan.stop_limit;
  auto [tx, rx] = channel<News>();
  running->news = std::move(rx);
  try {
    // The raw pointer stays valid when the LocalServer is moved, since Running lives on the heap,
    // and its destructor joins this thread. The plan is moved in, so nothing refers to the
    // caller's copy.
    running->thread = std::thread([r = running.get(), plan = std::move(plan),
                                   tx = std::move(tx)]() mutable { r->run(plan, tx); });
  } catch (const std::system_error& e) {
    // With no thread there is no sender, so the failure goes straight into `known` and the first
    // poll() returns it.
    running->known = {LocalServerState::Failed, e.what(), false};
  }
  return LocalServer(std::move(running));
}

LocalServer::LocalServer(std::unique_ptr<Running> running) : running_(std::move(running)) {}
LocalServer::LocalServer(LocalServer&&) noexcept = default;
// Replacing a LocalServer destroys its old Running, which stops the child it started and can block
// for the stop limit.
LocalServer& LocalServer::operator=(LocalServer&&) noexcept = default;
LocalServer::~LocalServer() = default;

// Keeps only the newest news: with Starting and Ready both queued, one call returns Ready. Must
// not be called on a moved-from object, whose `running_` is null.
LocalServerState LocalServer::poll() {
  Running& r = *running_;
  while (auto news = r.news.try_recv()) r.known = std::move(*news);
  return r.known.state;
}

// The reference points into `known`, so a later poll() may change the text behind it; copy it to
// keep it.
const std::string& LocalServer::failure() const {
  return running_->known.reason;
}

bool LocalServer::started_it() const {
  return running_->known.ours;
}

}  // namespace tarvex::online
