// A thin layer over hiredis's blocking API: an owned connection, every value sent as its own
// length-counted argument (never spliced into a command's text), replies as plain values and
// one-line errors in Redis's own words.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct redisContext;

namespace tarvex::server::cluster::redis {

// Where Redis listens: "redis://HOST[:PORT]" or "unix:///path/to/socket".
struct Address {
  std::string host;  // empty with a socket path
  int port = 6379;
  std::string socket_path;
};

// The address, or why the text is not one.
std::expected<Address, std::string> parse_url(std::string_view url);

struct Reply {
  enum class Kind { Nil, Text, Number, List };
  Kind kind = Kind::Nil;
  std::string text;  // a string or a status
  long long number = 0;
  std::vector<Reply> items;

  std::optional<std::string> text_or_nil() const {
    return kind == Kind::Text ? std::optional(text) : std::nullopt;
  }
};

using Command = std::vector<std::string>;

class Connection {
 public:
  // Every call waits at most `timeout` for Redis, so a stalled Redis cannot hold a caller for
  // good; `timeout` zero waits as long as it takes (a subscriber's reads).
  static std::expected<Connection, std::string> open(const Address& address,
                                                     std::chrono::milliseconds timeout);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  std::expected<Reply, std::string> run(const Command& command);
  // Sends every command before reading any reply: one round trip for the lot. An error reply
  // to one of them is that command's failure, not the whole batch's; a broken connection fails
  // the batch.
  std::expected<std::vector<std::expected<Reply, std::string>>, std::string> pipeline(
      const std::vector<Command>& commands);
  // Sends without reading (a subscription's requests), and reads what Redis pushes.
  std::expected<void, std::string> send(const Command& command);
  std::expected<Reply, std::string> next();
  // Ends a wait in next() on another thread: the connection is unusable afterwards.
  void interrupt();

 private:
  explicit Connection(redisContext* context) : context_(context) {}
  struct Free {
    void operator()(redisContext* context) const;
  };
  std::unique_ptr<redisContext, Free> context_;
};

}  // namespace tarvex::server::cluster::redis
