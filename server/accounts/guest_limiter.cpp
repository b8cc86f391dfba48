#include "server/accounts/guest_limiter.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tarvex::server::accounts {
namespace {

constexpr std::int64_t kWindowSeconds = 60;
// Clients quiet for a whole minute are dropped this often, so the table holds only the last
// minute's addresses.
constexpr std::int64_t kCleanupSeconds = 60;

}  // namespace

std::string client_key(std::string_view address) {
  std::string text(address);
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return text;
  const bool v4_mapped =
      std::all_of(bytes.begin(), bytes.begin() + 10, [](unsigned char b) { return b == 0; }) &&
      bytes[10] == 0xff && bytes[11] == 0xff;
  if (v4_mapped) return fmt::format("{}.{}.{}.{}", bytes[12], bytes[13], bytes[14], bytes[15]);
  return fmt::format("{:02x}/64", fmt::join(bytes.begin(), bytes.begin() + 8, ""));
}

bool GuestLimiter::admit(std::string_view client, std::int64_t now) {
  std::lock_guard lock(mutex_);
  forget_quiet_clients(now);
  auto& stamps = recent_[client_key(client)];
  while (!stamps.empty() && stamps.front() <= now - kWindowSeconds) stamps.pop_front();
  if (stamps.size() >= kPerMinute) return false;
  stamps.push_back(now);
  return true;
}

void GuestLimiter::forget_quiet_clients(std::int64_t now) {
  if (now < next_cleanup_) return;
  next_cleanup_ = now + kCleanupSeconds;
  std::erase_if(recent_, [now](const auto& entry) {
    return entry.second.empty() || entry.second.back() <= now - kWindowSeconds;
  });
}

}  // namespace tarvex::server::accounts
