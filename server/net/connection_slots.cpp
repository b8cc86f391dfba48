#include "server/net/connection_slots.hpp"

#include <arpa/inet.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace tarvex::server::net {

bool ConnectionSlots::full() const {
  std::lock_guard lock(mutex_);
  return open_ >= cap_;
}

ConnectionSlots::Slot::Slot(ConnectionSlots& slots) : slots_(slots) {
  std::lock_guard lock(slots_.mutex_);
  ++slots_.open_;
}

ConnectionSlots::Slot::~Slot() {
  std::lock_guard lock(slots_.mutex_);
  --slots_.open_;
}

ConnectionSlots::Waiting::Waiting(ConnectionSlots& slots, std::function<void()> let_go)
    : slots_(slots) {
  std::lock_guard lock(slots_.mutex_);
  id_ = slots_.next_++;
  slots_.waiting_.emplace(id_, std::move(let_go));
}

ConnectionSlots::Waiting::~Waiting() {
  std::lock_guard lock(slots_.mutex_);
  slots_.waiting_.erase(id_);
}

bool ConnectionSlots::let_go_oldest() {
  std::function<void()> let_go;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return false;
    let_go = std::move(waiting_.begin()->second);
    waiting_.erase(waiting_.begin());
  }
  let_go();
  return true;
}

std::uint64_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

std::size_t default_max_connections(std::uint64_t open_file_limit) {
  const std::uint64_t room =
      open_file_limit > 2 * kReservedFiles ? open_file_limit - kReservedFiles : open_file_limit / 2;
  // Beyond this the machine's memory and cores give out long before its files do.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(room, 1, 1'000'000));
}

bool loopback_peer(std::string_view text) {
  const std::string address(text);
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET, address.c_str(), bytes.data()) == 1) return bytes[0] == 127;
  if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) return false;
  constexpr std::array<unsigned char, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  constexpr std::array<unsigned char, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return bytes == kLoopback ||
         (std::memcmp(bytes.data(), kMapped.data(), kMapped.size()) == 0 && bytes[12] == 127);
}

}  // namespace tarvex::server::net
