// The sessions this node has lately checked against the database, so that a signed-in player
// can still connect (a reconnect, a rejoin) while the database cannot be reached. Kept by the
// token's SHA-256, never the token itself. It is only asked when the database cannot answer:
// whenever it can, its answer stands and replaces what is kept here, so that a session ended
// or renamed meanwhile counts as soon as the database is back.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "server/store/store.hpp"

namespace tarvex::server::accounts {

class SessionCache {
 public:
  // About 2 MB when full.
  static constexpr std::size_t kCapacity = 10'000;
  // A day from the last check: long enough for an evening's outage, far inside the 30 days a
  // session stays alive unused, so nothing kept can have lapsed by disuse meanwhile.
  static constexpr std::int64_t kKeepSeconds = 24 * 3600;

  explicit SessionCache(std::size_t capacity = kCapacity, std::int64_t keep_seconds = kKeepSeconds)
      : capacity_(capacity), keep_seconds_(keep_seconds) {}

  // The database's word, at `now`: the token's account, or (forget) no session at all. When
  // full, the session checked longest ago gives way.
  void remember(std::string_view token, const store::Account& account, std::int64_t now);
  void forget(std::string_view token);
  // The account kept for the token, if checked less than kKeepSeconds before `now`.
  std::optional<store::Account> recall(std::string_view token, std::int64_t now);
  std::size_t size() const;

 private:
  using Digest = std::array<std::uint8_t, 32>;
  struct DigestHash {
    // The digest is uniformly random already.
    std::size_t operator()(const Digest& digest) const {
      std::size_t value = 0;
      std::memcpy(&value, digest.data(), sizeof value);
      return value;
    }
  };
  struct Entry {
    store::Account account;
    std::int64_t checked = 0;
    std::list<Digest>::iterator age;
  };

  void erase_locked(const Digest& digest);

  const std::size_t capacity_;
  const std::int64_t keep_seconds_;
  mutable std::mutex mutex_;
  std::list<Digest> by_age_;  // the session checked longest ago first
  std::unordered_map<Digest, Entry, DigestHash> entries_;
};

}  // namespace tarvex::server::accounts
