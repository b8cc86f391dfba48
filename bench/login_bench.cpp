// The sign-in page's answer time while a browser's speculative connections sit idle (target:
// within 100 ms with ten of them open).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "client/online/login.hpp"
#include "tests/client/online/loopback.hpp"

namespace tarvex {
namespace {

void BM_PageWithTenIdleConnections(benchmark::State& state) {
  auto server = LoginServer::start();
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  std::vector<std::unique_ptr<testing::Client>> idle;
  for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<testing::Client>(server->port));
  const std::string request =
      fmt::format("GET /?state={} HTTP/1.1\r\nHost: localhost\r\n\r\n", server->state);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string page = testing::exchange(server->port, request);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (page.find("200 OK") == std::string::npos) {
      state.SkipWithError("no page");
      return;
    }
    state.SetIterationTime(took.count());
  }
}
// Few iterations: the idle connections are dropped five seconds after they were accepted.
BENCHMARK(BM_PageWithTenIdleConnections)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvex
