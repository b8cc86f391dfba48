#include "server/accounts/session_cache.hpp"

#include "server/base/codec.hpp"

namespace tarvex::server::accounts {

void SessionCache::remember(std::string_view token, const store::Account& account,
                            std::int64_t now) {
  const Digest digest = base::sha256(token);
  const std::lock_guard lock(mutex_);
  erase_locked(digest);
  if (capacity_ == 0) return;
  if (entries_.size() >= capacity_) {
    const Digest oldest = by_age_.front();
    erase_locked(oldest);
  }
  by_age_.push_back(digest);
  entries_.emplace(digest, Entry{account, now, std::prev(by_age_.end())});
}

void SessionCache::forget(std::string_view token) {
  const Digest digest = base::sha256(token);
  const std::lock_guard lock(mutex_);
  erase_locked(digest);
}

std::optional<store::Account> SessionCache::recall(std::string_view token, std::int64_t now) {
  const Digest digest = base::sha256(token);
  const std::lock_guard lock(mutex_);
  const auto it = entries_.find(digest);
  if (it == entries_.end()) return std::nullopt;
  if (now - it->second.checked >= keep_seconds_) {
    erase_locked(digest);
    return std::nullopt;
  }
  return it->second.account;
}

std::size_t SessionCache::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

void SessionCache::erase_locked(const Digest& digest) {
  const auto it = entries_.find(digest);
  if (it == entries_.end()) return;
  by_age_.erase(it->second.age);
  entries_.erase(it);
}

}  // namespace tarvex::server::accounts
