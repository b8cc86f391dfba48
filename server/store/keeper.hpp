// The PostgreSQL store's one connection and its recovery. A call leases the connection under a
// lock; while the connection is lost a lease is refused at once, so that no request waits on a
// connection attempt, and a thread of the keeper's own connects again with backoff, one
// attempt at a time and holding no lock while it waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <thread>

#include "server/store/libpq.hpp"
#include "server/store/store.hpp"

namespace tarvex::server::store::postgres {

// How long one attempt to connect may take, at start and when connecting again.
inline constexpr std::chrono::seconds kConnectTimeout{10};
// The waits between failed attempts: the first attempt comes as soon as the loss is noticed,
// the next after the first wait, each wait twice the one before up to the longest.
inline constexpr std::chrono::milliseconds kFirstRetryWait{250};
inline constexpr std::chrono::milliseconds kLongestRetryWait{2000};

// Connects to `url`, waiting up to kConnectTimeout: the start, which may wait.
std::expected<Connection, std::string> connect_now(const std::string& url);

class Keeper {
 public:
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    // Hands a connection that the call found broken to the recovery.
    ~Lease();
    PGconn* get() const { return keeper_->connection_.get(); }

   private:
    friend class Keeper;
    explicit Lease(Keeper& keeper) : keeper_(&keeper), lock_(keeper.mutex_) {}
    Keeper* keeper_;
    std::unique_lock<std::mutex> lock_;
  };

  Keeper(std::string url, Connection connected);
  ~Keeper();  // stops the recovery, an attempt in progress with it
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  // The connection for one call, or at once why there is none.
  std::expected<Lease, std::string> lease();
  // Without the lock.
  LinkCounts counts() const;

 private:
  void lost_locked();
  void recover();
  // Takes the fresh connection in, or waits out the backoff; with the lock held.
  void settle_locked(std::unique_lock<std::mutex>& lock, std::expected<Connection, std::string>,
                     std::chrono::milliseconds& wait);

  const std::string url_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Connection connection_;
  // Changed under the lock, read without it: the health page must never wait on a query.
  std::atomic<Reach> reach_{Reach::Connected};
  std::atomic<std::int64_t> losses_{0};
  std::atomic<std::int64_t> refused_{0};
  std::atomic<std::int64_t> reconnects_failed_{0};
  std::atomic<std::int64_t> reconnects_done_{0};
  std::chrono::steady_clock::time_point lost_at_;
  std::int64_t attempts_this_loss_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread recovery_;  // last: it starts once everything above is ready
};

}  // namespace tarvex::server::store::postgres
