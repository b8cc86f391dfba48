// tarvex-latency: a TCP proxy that delays both directions, for trying the game as it plays over
// a long way. See latency_options.cpp's usage text.
#include "client/online/asio_prelude.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tools/latency_options.hpp"
#include "tools/latency_proxy.hpp"

namespace tarvex::latency {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

void say_cut(std::size_t count) {
  fmt::print("cut {} connection{}\n", count, count == 1 ? "" : "s");
  std::fflush(stdout);
}

void on_usr1(asio::signal_set& usr1, Proxy& proxy) {
  usr1.async_wait([&usr1, &proxy](const error_code& ec, int) {
    if (ec) return;
    say_cut(proxy.cut());
    on_usr1(usr1, proxy);
  });
}

// A line typed (Enter) cuts; standard input that cannot be watched (a file, /dev/null) or that
// ends leaves only the signal.
asio::awaitable<void> cut_on_enter(asio::posix::stream_descriptor& in, Proxy& proxy) {
  std::array<char, 256> buffer;
  for (;;) {
    error_code ec;
    const std::size_t n = co_await in.async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    for (std::size_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') say_cut(proxy.cut());
    }
  }
}

}  // namespace
}  // namespace tarvex::latency

// What can throw past the options is the system refusing memory or a descriptor, which ends the
// proxy either way.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  using namespace tarvex::latency;
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto settings = parse_options(args);
  if (!settings) {
    fmt::print(stderr, "tarvex-latency: {}\n", settings.error());
    return 2;
  }
  if (settings->help) {
    fmt::print("{}", usage_text());
    return 0;
  }
  asio::io_context io(1);
  auto proxy = Proxy::open(io, *settings);
  if (!proxy) {
    fmt::print(stderr, "tarvex-latency: {}\n", proxy.error());
    return 1;
  }
  asio::signal_set usr1(io, SIGUSR1);
  on_usr1(usr1, *proxy);
  asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&io](const error_code& ec, int) {
    if (!ec) io.stop();
  });
  asio::posix::stream_descriptor in(io);
  error_code ec;
  in.assign(::dup(STDIN_FILENO), ec);
  if (!ec) asio::co_spawn(io, cut_on_enter(in, *proxy), asio::detached);
  proxy->start();
  fmt::print("listening on {}, forwarding to {}:{}, {} ms each way, jitter {} ms\n",
             proxy->address(), settings->to.host, settings->to.port, settings->delay.count(),
             settings->jitter.count());
  std::fflush(stdout);
  io.run();
  return 0;
}
