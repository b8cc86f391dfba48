// Runs a program of ours as a real process, as a person or a script would.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace tarvex {

struct ProcessResult {
  int status = -1;  // the exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `argv` with the working directory `cwd` and the environment changed by `env`
// ("NAME=value" sets, "NAME=" with nothing after the sign removes), waiting for it to end.
inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const std::filesystem::path& cwd,
                                 const std::vector<std::string>& env = {}) {
  ProcessResult result;
  const auto dir = std::filesystem::temp_directory_path();
  const auto out_path = dir / ("tarvex-out-" + std::to_string(::getpid()));
  const auto err_path = dir / ("tarvex-err-" + std::to_string(::getpid()));

  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& change : env) {
      if (entry.substr(0, change.find('=') + 1) == change.substr(0, change.find('=') + 1)) {
        replaced = true;
      }
    }
    if (!replaced) environment.push_back(entry);
  }
  for (const auto& change : env) {
    if (change.back() != '=') environment.push_back(change);
  }

  // The child's freopen would otherwise write out a copy of what this process still buffers.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::FILE* out = std::freopen(out_path.c_str(), "w", stdout);
    std::FILE* err = std::freopen(err_path.c_str(), "w", stderr);
    if (!out || !err) ::_exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto slurp = [](const std::filesystem::path& p) {
    std::string text;
    if (std::FILE* f = std::fopen(p.c_str(), "rb")) {
      char buffer[4096];
      while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, f))
        text.append(buffer, got);
      std::fclose(f);
    }
    return text;
  };
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return result;
}

}  // namespace tarvex
