// The proxy of tarvex-latency: every connection accepted is forwarded to one address, each
// direction's bytes held back by the delay (give or take the jitter) and written in the order
// they came. Runs on one io_context's thread; every call is made there.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "tools/latency_options.hpp"

namespace boost::asio {
class io_context;
}

namespace tarvex::latency {

class Proxy {
 public:
  // Listens (nothing is accepted before start()); the reason when it cannot.
  static std::expected<Proxy, std::string> open(boost::asio::io_context& io,
                                                const Settings& settings);

  // "IP:PORT" as bound, so that port 0 names the port picked.
  const std::string& address() const;
  void start();
  // Ends every open connection at once, both sides reset and anything held back dropped; how
  // many there were. New connections are taken as before.
  std::size_t cut();

  struct Shared;

 private:
  explicit Proxy(std::shared_ptr<Shared> shared);
  // Also held by the connections and the accepting loop, which may outlive this.
  std::shared_ptr<Shared> shared_;
};

}  // namespace tarvex::latency
