#include "server/cluster/redis.hpp"

#include <hiredis/hiredis.h>
#include <sys/socket.h>

#include <charconv>

#include <fmt/format.h>

namespace tarvex::server::cluster::redis {
namespace {

std::string context_error(const redisContext* context) {
  return context && context->err ? std::string(context->errstr) : "Redis closed the connection";
}

struct FreeReply {
  void operator()(void* reply) const { freeReplyObject(reply); }
};
using OwnedReply = std::unique_ptr<redisReply, FreeReply>;

Reply convert(const redisReply& r) {
  Reply out;
  switch (r.type) {
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
      out.kind = Reply::Kind::Text;
      out.text.assign(r.str, r.len);
      break;
    case REDIS_REPLY_INTEGER:
      out.kind = Reply::Kind::Number;
      out.number = r.integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.kind = Reply::Kind::List;
      for (std::size_t i = 0; i < r.elements; ++i) out.items.push_back(convert(*r.element[i]));
      break;
    default:
      break;
  }
  return out;
}

std::expected<Reply, std::string> taken(void* raw, const redisContext* context) {
  if (!raw) return std::unexpected(context_error(context));
  const OwnedReply reply(static_cast<redisReply*>(raw));
  if (reply->type == REDIS_REPLY_ERROR) return std::unexpected(std::string(reply->str, reply->len));
  return convert(*reply);
}

struct Argv {
  explicit Argv(const Command& command) {
    for (const auto& part : command) {
      pointers.push_back(part.data());
      lengths.push_back(part.size());
    }
  }
  int count() const { return static_cast<int>(pointers.size()); }
  std::vector<const char*> pointers;
  std::vector<std::size_t> lengths;
};

timeval to_timeval(std::chrono::milliseconds ms) {
  return timeval{static_cast<time_t>(ms.count() / 1000),
                 static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
}

}  // namespace

std::expected<Address, std::string> parse_url(std::string_view url) {
  constexpr std::string_view kTcp = "redis://", kUnix = "unix://";
  Address address;
  if (url.starts_with(kUnix)) {
    address.socket_path = std::string(url.substr(kUnix.size()));
    if (!address.socket_path.starts_with('/')) {
      return std::unexpected("a unix:// address needs an absolute socket path");
    }
    return address;
  }
  if (!url.starts_with(kTcp)) {
    return std::unexpected("the cluster address must start with redis:// or unix://");
  }
  std::string_view rest = url.substr(kTcp.size());
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
    // A database number would split one cluster into several without anyone noticing.
    if (slash + 1 != rest.size()) return std::unexpected("the cluster address takes no path");
    rest = rest.substr(0, slash);
  }
  if (rest.find('@') != std::string_view::npos) {
    return std::unexpected("the cluster address takes no password (use Redis's own settings)");
  }
  std::string_view host = rest, port;
  if (rest.starts_with('[')) {
    // An IPv6 address: its colons are not the port's.
    const auto close = rest.find(']');
    if (close == std::string_view::npos)
      return std::unexpected("the cluster address has a bad host");
    host = rest.substr(1, close - 1);
    const auto after = rest.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) {
      return std::unexpected("the cluster address has a bad host");
    }
    if (!after.empty()) port = after.substr(1);
  } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (port.data() != nullptr) {
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    if (ec != std::errc() || end != port.data() + port.size() || address.port < 1 ||
        address.port > 65535) {
      return std::unexpected("the cluster address has a bad port");
    }
  }
  if (host.empty()) return std::unexpected("the cluster address names no host");
  address.host = std::string(host);
  return address;
}

void Connection::Free::operator()(redisContext* context) const {
  redisFree(context);
}

std::expected<Connection, std::string> Connection::open(const Address& address,
                                                        std::chrono::milliseconds timeout) {
  const timeval connect_within = to_timeval(timeout.count() ? timeout : std::chrono::seconds(5));
  redisContext* raw =
      address.socket_path.empty()
          ? redisConnectWithTimeout(address.host.c_str(), address.port, connect_within)
          : redisConnectUnixWithTimeout(address.socket_path.c_str(), connect_within);
  Connection connection(raw);
  if (!raw) return std::unexpected("out of memory");
  if (raw->err) return std::unexpected(context_error(raw));
  if (timeout.count() && redisSetTimeout(raw, to_timeval(timeout)) != REDIS_OK) {
    return std::unexpected(context_error(raw));
  }
  if (address.socket_path.empty()) redisEnableKeepAlive(raw);
  return connection;
}

Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

std::expected<Reply, std::string> Connection::run(const Command& command) {
  Argv argv(command);
  return taken(
      redisCommandArgv(context_.get(), argv.count(), argv.pointers.data(), argv.lengths.data()),
      context_.get());
}

std::expected<std::vector<std::expected<Reply, std::string>>, std::string> Connection::pipeline(
    const std::vector<Command>& commands) {
  for (const auto& command : commands) {
    if (auto sent = send(command); !sent) return std::unexpected(sent.error());
  }
  std::vector<std::expected<Reply, std::string>> replies;
  replies.reserve(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    void* raw = nullptr;
    if (redisGetReply(context_.get(), &raw) != REDIS_OK) {
      return std::unexpected(context_error(context_.get()));
    }
    replies.push_back(taken(raw, context_.get()));
  }
  return replies;
}

std::expected<void, std::string> Connection::send(const Command& command) {
  Argv argv(command);
  if (redisAppendCommandArgv(context_.get(), argv.count(), argv.pointers.data(),
                             argv.lengths.data()) != REDIS_OK) {
    return std::unexpected(context_error(context_.get()));
  }
  return {};
}

std::expected<Reply, std::string> Connection::next() {
  void* raw = nullptr;
  if (redisGetReply(context_.get(), &raw) != REDIS_OK) {
    return std::unexpected(context_error(context_.get()));
  }
  return taken(raw, context_.get());
}

void Connection::interrupt() {
  if (context_ && context_->fd >= 0) ::shutdown(context_->fd, SHUT_RDWR);
}

}  // namespace tarvex::server::cluster::redis
