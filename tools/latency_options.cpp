#include "tools/latency_options.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace tarvex::latency {
namespace {

template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool ip_address(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

std::expected<Endpoint, std::string> endpoint(std::string_view option, std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return std::unexpected(fmt::format("{} wants IP:PORT, not {}", option, text));
  }
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const auto port = number<std::uint16_t>(text.substr(colon + 1));
  Endpoint out{std::string(host), port.value_or(0)};
  if (!ip_address(out.host)) {
    return std::unexpected(fmt::format("{}: not an IP address: {}", option, host));
  }
  if (!port) return std::unexpected(fmt::format("{}: not a port: {}", option, text));
  return out;
}

std::expected<std::chrono::milliseconds, std::string> milliseconds(std::string_view option,
                                                                   std::string_view text) {
  const auto ms = number<int>(text);
  if (!ms || *ms < 0 || *ms > kLongestDelay.count()) {
    return std::unexpected(fmt::format("{}: not a number of milliseconds from 0 to {}: {}", option,
                                       kLongestDelay.count(), text));
  }
  return std::chrono::milliseconds(*ms);
}

}  // namespace

std::string_view usage_text() {
  return "usage: tarvex-latency --listen IP:PORT --to IP:PORT [--delay MS] [--jitter MS]\n"
         "Forwards every connection made to --listen on to --to, each direction's bytes held\n"
         "back by --delay milliseconds (default 0), give or take up to --jitter (default 0,\n"
         "at most the delay), never out of order. Port 0 for --listen picks a free one; the\n"
         "address is printed once it listens. SIGUSR1, or a line on standard input, cuts\n"
         "every open connection (both sides see it reset); new ones are taken as before.\n"
         "SIGINT or SIGTERM ends it.\n";
}

std::expected<Settings, std::string> parse_options(std::span<const std::string_view> args) {
  Settings s;
  bool listen = false, to = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      s.help = true;
      return s;
    }
    if (arg != "--listen" && arg != "--to" && arg != "--delay" && arg != "--jitter") {
      return std::unexpected(fmt::format("unknown option {}", arg));
    }
    if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} wants a value", arg));
    const std::string_view value = args[++i];
    if (arg == "--listen" || arg == "--to") {
      auto where = endpoint(arg, value);
      if (!where) return std::unexpected(where.error());
      (arg == "--listen" ? s.listen : s.to) = std::move(*where);
      (arg == "--listen" ? listen : to) = true;
    } else {
      const auto ms = milliseconds(arg, value);
      if (!ms) return std::unexpected(ms.error());
      (arg == "--delay" ? s.delay : s.jitter) = *ms;
    }
  }
  if (!listen || !to) return std::unexpected("--listen and --to are both needed");
  if (s.to.port == 0) return std::unexpected("--to: port 0 is nowhere to forward to");
  // A delay cannot go below nothing, and clipping it there would skew the spread.
  if (s.jitter > s.delay) return std::unexpected("--jitter must not exceed --delay");
  return s;
}

}  // namespace tarvex::latency
