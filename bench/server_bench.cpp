// tarvex-server's account path: checking a Firebase token with the key cached, and GET /api/me
// against the real server process over loopback with keep-alive, the load in the same run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "server/accounts/accounts.hpp"
#include "tests/server/google_signer.hpp"
#include "tests/server/server_process.hpp"
#include "tests/temp_dir.hpp"

namespace {

using namespace tarvex;

void BM_VerifyTokenWithCachedKey(benchmark::State& state) {
  testing::GoogleSigner signer;
  auto store = *server::store::open_store(server::store::SqliteFile{":memory:"});
  server::base::Metrics metrics;
  server::accounts::GoogleKeys keys("https://keys.test/", [&](const std::string&) {
    return std::expected<server::accounts::GoogleKeys::Answer, std::string>(
        server::accounts::GoogleKeys::Answer{signer.published_keys(), "max-age=3600"});
  });
  server::accounts::Accounts accounts(*store, keys, "bench-project", metrics);
  const std::string token = signer.token("bench-project", "subject");
  std::atomic<bool> fetched{false};
  if (keys.wait_for(signer.kid(), [&] { fetched = true; })) {
    while (!fetched) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto _ : state) {
    auto subject = accounts.verify_id_token(token);
    if (!subject) state.SkipWithError(subject.error().c_str());
    benchmark::DoNotOptimize(subject);
  }
}
BENCHMARK(BM_VerifyTokenWithCachedKey);

// One server for every thread of the loopback benchmark.
struct LiveServer {
  // Member order matters: the session is made under the directory before the process starts on it,
  // and on destruction the process goes before the directory.
  TempDir dir;
  std::string token = testing::make_session(dir.path() / "data", "Bench").value_or("");
  testing::ServerProcess process{dir.path() / "data"};
};

// The function-local static is built once even when several benchmark threads arrive together; the
// others wait until it is ready.
LiveServer& live() {
  static LiveServer server;
  return server;
}

// A keep-alive connection that sends one request and reads its whole answer at a time.
class KeepAlive {
 public:
  explicit KeepAlive(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect leaves fd_ at -1. The later send then fails too, so exchange returns 0 and
    // the constructor needs no error report of its own.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~KeepAlive() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The status code, or 0 when the connection failed.
  int exchange(const std::string& request) {
    // MSG_NOSIGNAL turns a connection closed by the server into a failed send instead of a SIGPIPE
    // that would end the benchmark. A partial send also counts as failure.
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      return 0;
    }
    for (;;) {
      const auto head_end = buffer_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const auto at = buffer_.find("Content-Length: ");
        // Without the header, find gives npos, which is not below head_end, so the length is 0.
        // With head_end at 100 and a length of 50, the answer is complete at 154 bytes.
        const std::size_t length = at < head_end ? std::stoul(buffer_.substr(at + 16)) : 0;
        if (buffer_.size() >= head_end + 4 + length) {
          // "HTTP/1.1 " is nine characters, so the three digits of the status start at index 9.
          const int status = std::stoi(buffer_.substr(9, 3));
          buffer_.erase(0, head_end + 4 + length);
          return status;
        }
      }
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return 0;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

void BM_MeOverLoopbackKeepAlive(benchmark::State& state) {
  auto& server = live();
  if (!server.process.started() || server.token.empty()) {
    state.SkipWithError("the server did not start");
    return;
  }
  KeepAlive connection(server.process.port());
  const std::string request = "GET /api/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                              server.token + "\r\n\r\n";
  for (auto _ : state) {
    if (connection.exchange(request) != 200) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
// Most of a request is spent blocked on the server, which CPU time would miss, so the wall clock
// is measured.
BENCHMARK(BM_MeOverLoopbackKeepAlive)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
