// How many new guest accounts one client address may make: a handful a minute is plenty for a
// LAN party behind one router, and keeps a script from filling the database with names.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvex::server::accounts {

class GuestLimiter {
 public:
  static constexpr std::size_t kPerMinute = 10;

  // Whether one more new guest from `client` (an IP address as text) fits in the minute up to
  // `now` (seconds); when it does, it is counted.
  bool admit(std::string_view client, std::int64_t now);

 private:
  void forget_quiet_clients(std::int64_t now);

  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<std::int64_t>> recent_;
  std::int64_t next_cleanup_ = 0;
};

// The part of an address that names one client: the whole IPv4 address (also when written as
// an IPv4-mapped IPv6 one), but only the /64 prefix of an IPv6 address, since one host is
// routinely given a whole /64 to pick addresses from.
std::string client_key(std::string_view address);

}  // namespace tarvex::server::accounts
