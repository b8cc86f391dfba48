#include "tests/server/server_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <curl/curl.h>

#include "tests/process.hpp"

namespace tarvex::testing {

std::filesystem::path server_exe() {
  return TARVEX_SERVER_EXE;
}

ServerProcess::ServerProcess(const std::filesystem::path& data,
                             const std::vector<std::string>& extra) {
  // Appending to the name puts the log beside the folder: "x/data" logs to "x/data.log".
  log_path_ = data.string() + ".log";
  std::vector<std::string> argv = {server_exe().string(), "--listen", "127.0.0.1:0", "--data",
                                   data.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  int out[2];
  // Close-on-exec drops both pipe ends in the server, while the copy that dup2 puts on standard
  // output stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    // Appending keeps the log of an earlier server when a test starts another one on the same
    // folder.
    const int err = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The line may arrive in pieces, so reading goes on until a newline, the end of the output or
  // the deadline. Each poll waits at most 200 ms so that the deadline is looked at again.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // Zero means that the child's end is closed, for instance after a failed exec. It can be seen
    // only because the parent has closed its own write end.
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  constexpr std::string_view kPrefix = "listening on ";
  // Without the newline the address could be cut short, so a partial line counts as not started.
  if (line.starts_with(kPrefix) && line.find('\n') != std::string::npos) {
    url_ = line.substr(kPrefix.size(), line.find('\n') - kPrefix.size());
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0 && !status_) {
    stop();
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
}

std::uint16_t ServerProcess::port() const {
  // Takes what follows the last colon, so the server must have started: with an empty url_, stoi
  // throws.
  return static_cast<std::uint16_t>(std::stoi(url_.substr(url_.rfind(':') + 1)));
}

// On a timeout status_ stays empty, which is how the destructor knows that it still has to kill
// the child.
int ServerProcess::stop() {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Death by a signal is recorded as -1 too, so that value does not always mean a timeout.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return *status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

std::optional<int> ServerProcess::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ServerProcess::log() const {
  std::ifstream in(log_path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t ServerProcess::resident_kib() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(in, line);) {
    // The number is padded in front and followed by " kB"; stoul skips the padding and stops at
    // the unit.
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
}

double ServerProcess::cpu_seconds() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string text;
  std::getline(in, text);
  // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  // The kernel counts in clock ticks: 250 ticks at 100 a second are 2.5 seconds.
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::optional<std::string> make_session(const std::filesystem::path& data, std::string_view name,
                                        const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {server_exe().string(), "session", std::string(name), "--data",
                                   data.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  const auto result = run_process(argv, data.parent_path());
  // A token needs at least one character and its newline, so a lone newline counts as failure.
  if (result.status != 0 || result.out.size() < 2) return std::nullopt;
  return result.out.substr(0, result.out.find('\n'));
}

namespace {
// libcurl may deliver a body in several pieces, hence the append; returning less than was offered
// would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}
}  // namespace

Answer request(std::string_view method, const std::string& url, std::string_view body,
               std::string_view bearer) {
  Answer answer;
  CURL* h = curl_easy_init();
  if (!h) return answer;
  const std::string verb(method);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);
  // Tests call this from many threads at once, where libcurl must not use signals for its
  // timeouts.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  curl_slist* headers = nullptr;
  const std::string auth = "Authorization: Bearer " + std::string(bearer);
  if (!bearer.empty()) headers = curl_slist_append(headers, auth.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps only the pointer to the post data, so this copy has to live until the transfer
  // is over.
  const std::string payload(body);
  // POST and PUT send a body even when it is empty. Setting the fields would by itself select
  // POST, but the custom verb above wins.
  if (!body.empty() || method == "POST" || method == "PUT") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  // When the transfer fails the status stays 0, though the body may already hold part of an
  // answer.
  if (curl_easy_perform(h) == CURLE_OK)
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return answer;
}

}  // namespace tarvex::testing
