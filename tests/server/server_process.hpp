// The real tarvex-server as a child process on 127.0.0.1 with a port the system picks, and a
// small HTTP client for talking to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::testing {

std::filesystem::path server_exe();

class ServerProcess {
 public:
  // Starts `tarvex-server --listen 127.0.0.1:0 --data DATA` plus `extra`, and waits for its
  // "listening on" line. Its standard error goes to a file beside the data folder.
  ServerProcess(const std::filesystem::path& data, const std::vector<std::string>& extra = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return !url_.empty(); }
  const std::string& url() const { return url_; }
  std::uint16_t port() const;
  // Sends SIGTERM and waits; the exit status, or -1 when it did not exit by itself within 10 s.
  int stop();
  // Waits up to `limit` for it to end by itself; the exit status (-1: not a normal exit), or
  // nothing while it runs.
  std::optional<int> wait(std::chrono::milliseconds limit);
  std::string log() const;
  pid_t pid() const { return pid_; }
  // Its resident memory, and the processor time it has used, user and system.
  std::size_t resident_kib() const;
  double cpu_seconds() const;

 private:
  pid_t pid_ = -1;
  std::string url_;
  std::filesystem::path log_path_;
  std::optional<int> status_;
};

// Runs `tarvex-server session NAME --data DATA` plus `extra`; the token, or nothing when it
// failed.
std::optional<std::string> make_session(const std::filesystem::path& data, std::string_view name,
                                        const std::vector<std::string>& extra = {});

struct Answer {
  long status = 0;  // 0: no answer at all
  std::string body;
};
Answer request(std::string_view method, const std::string& url, std::string_view body = {},
               std::string_view bearer = {});

}  // namespace tarvex::testing
