// Helper programs a test starts beside the server (PostgreSQL, Redis, HAProxy, Prometheus):
// started without allocating between fork and exec, since the test process has threads, and
// stopped for certain when the test ends or dies.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::testing {

struct User {
  uid_t uid;
  gid_t gid;
};

// The program in the usual system folders, when it is installed.
std::optional<std::filesystem::path> find_program(std::string_view name);

// A loopback port free when asked; another program may take it before the caller binds it.
std::optional<std::uint16_t> free_loopback_port();

// Whether a child gets the death signal when this process dies, so that no helper outlives a
// crashed test.
enum class Tie { Loose, ToParent };

// Starts `argv` (its first element an absolute path) in `dir` as `user`, its output appended to
// `log`; -1 when it could not fork. The death signal is the program's immediate stop, SIGQUIT
// for PostgreSQL.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& dir,
            const std::filesystem::path& log, std::optional<User> user, Tie tie,
            int death_signal = SIGQUIT);

// Sends `signal`, then SIGKILL if the child is still there after `grace`, and reaps it.
void stop(pid_t pid, int signal, std::chrono::seconds grace);

// Runs `argv` as spawn does, tied to this process, and waits for it: its exit status, or -1 when
// it could not start or was ended by a signal.
int run(const std::vector<std::string>& argv, const std::filesystem::path& dir,
        const std::filesystem::path& log);

// Whether the child has ended (and is then reaped).
bool ended(pid_t pid);

// The end of a log, for a failure's message.
std::string tail_of(const std::filesystem::path& log);

}  // namespace tarvex::testing
