#include "client/app/browser.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace tarvex {

std::optional<Receiver<bool>> open_in_browser(const std::string& address) {
#if defined(__APPLE__)
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  std::string program(opener);
  std::string target(address);
  char* argv[] = {program.data(), target.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) != 0) return std::nullopt;
  // The opener hands the address over and exits; wait for it on the side so the frame never
  // waits for a slow desktop, no zombie is left behind, and its failure is still heard.
  auto [verdict, receiver] = channel<bool>();
  try {
    std::thread([pid, verdict = std::move(verdict)]() mutable {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return;
      }
      verdict.send(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread to watch it the opener lingers as a zombie until we exit; it still ran,
    // and the dropped sender tells the screen that no verdict will come.
  }
  return std::move(receiver);
}

}  // namespace tarvex
