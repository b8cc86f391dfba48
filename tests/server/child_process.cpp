#include "tests/server/child_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

namespace tarvex::testing {

std::optional<std::filesystem::path> find_program(std::string_view name) {
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"}) {
    auto path = std::filesystem::path(dir) / name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return ntohs(address.sin_port);
}

pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& dir,
            const std::filesystem::path& log, std::optional<User> user, Tie tie, int death_signal) {
  // Made before the fork: the child of a threaded process must not allocate.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Taken before the fork: if the parent dies before the death signal is armed, getppid() no
  // longer matches and the child exits.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) ::_exit(126);
  // The uid changes last, since without root the two group calls would be refused.
  if (user &&
      (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0)) {
    ::_exit(126);
  }
  // After the change of user, which clears it.
  if (tie == Tie::ToParent &&
      (::prctl(PR_SET_PDEATHSIG, death_signal) != 0 || ::getppid() != parent)) {
    ::_exit(126);
  }
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  ::execv(args[0], args.data());
  ::_exit(127);
}

namespace {

// Whether the child is gone: reaped now, or reaped before (by `ended`, say), when waitpid
// knows it no more and waiting for it would only run out the grace.
bool reaped(pid_t pid) {
  const pid_t got = ::waitpid(pid, nullptr, WNOHANG);
  return got == pid || (got < 0 && errno == ECHILD);
}

}  // namespace

void stop(pid_t pid, int signal, std::chrono::seconds grace) {
  if (pid <= 0 || reaped(pid)) return;
  ::kill(pid, signal);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!reaped(pid)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int run(const std::vector<std::string>& argv, const std::filesystem::path& dir,
        const std::filesystem::path& log) {
  const pid_t pid = spawn(argv, dir, log, std::nullopt, Tie::ToParent, SIGKILL);
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool ended(pid_t pid) {
  return ::waitpid(pid, nullptr, WNOHANG) == pid;
}

std::string tail_of(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  // A 1000-byte log is cut from offset 400; one of 600 or fewer comes back whole.
  return all.substr(all.size() > 600 ? all.size() - 600 : 0);
}

}  // namespace tarvex::testing
