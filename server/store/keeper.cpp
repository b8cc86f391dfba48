#include "server/store/keeper.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "server/base/log.hpp"

namespace tarvex::server::store::postgres {
namespace {

using Clock = std::chrono::steady_clock;

// How often an attempt in progress looks whether the keeper is stopping.
constexpr int kStopCheckMs = 100;

void ignore_notice(void*, const char*) {}

// Entries before the URL are defaults it may override; the encoding after it is ours to set.
// Over TCP, a database gone from the network without a word would otherwise hold a call (and
// the lock, and every call behind it) for as long as the system retransmits, many minutes:
// data left unacknowledged for tcp_user_timeout ends the connection instead.
constexpr const char* kKeys[] = {"connect_timeout", "tcp_user_timeout", "application_name",
                                 "dbname",          "client_encoding",  nullptr};

struct Values {
  explicit Values(const std::string& url)
      : timeout(std::to_string(kConnectTimeout.count())),
        unacknowledged(std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(kConnectTimeout).count())),
        all{timeout.c_str(), unacknowledged.c_str(), "tarvex-server", url.c_str(), "UTF8",
            nullptr} {}
  std::string timeout;
  std::string unacknowledged;
  const char* all[6];
};

std::expected<Connection, std::string> ready(Connection connection) {
  if (!connection) return std::unexpected("out of memory");
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    return std::unexpected(one_line(PQerrorMessage(connection.get())));
  }
  // Notices ("already exists, skipping") would otherwise go to standard error, the request log.
  PQsetNoticeProcessor(connection.get(), ignore_notice, nullptr);
  return connection;
}

// One attempt without blocking, so that a stop need not wait out a database that does not
// answer: libpq's own connect_timeout does not apply here, hence the deadline.
std::expected<Connection, std::string> connect_unless(const std::string& url,
                                                      const std::atomic<bool>& stopping) {
  const Values values(url);
  Connection connection(PQconnectStartParams(kKeys, values.all, 1));
  if (!connection || PQstatus(connection.get()) == CONNECTION_BAD) {
    return ready(std::move(connection));
  }
  const auto deadline = Clock::now() + kConnectTimeout;
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    if (status == PGRES_POLLING_FAILED) return ready(std::move(connection));
    pollfd socket{PQsocket(connection.get()),
                  static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    const int woken = ::poll(&socket, 1, kStopCheckMs);
    if (stopping) return std::unexpected("the server is stopping");
    if (Clock::now() > deadline) return std::unexpected("timeout expired");
    if (woken < 0 && errno != EINTR) return std::unexpected("poll failed");
    if (woken > 0) status = PQconnectPoll(connection.get());
  }
  return ready(std::move(connection));
}

// libpq may leave a connection whose server went away marked good, its socket already closed
// or its end not yet read; reading what has come settles it, and costs nothing when nothing has.
bool broken(PGconn* db) {
  return PQstatus(db) != CONNECTION_OK || PQsocket(db) < 0 || PQconsumeInput(db) == 0 ||
         PQstatus(db) != CONNECTION_OK;
}

std::int64_t ms_since(Clock::time_point then) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count();
}

}  // namespace

std::expected<Connection, std::string> connect_now(const std::string& url) {
  const Values values(url);
  return ready(Connection(PQconnectdbParams(kKeys, values.all, 1)));
}

Keeper::Lease::Lease(Lease&& other) noexcept
    : keeper_(std::exchange(other.keeper_, nullptr)), lock_(std::move(other.lock_)) {}

Keeper::Lease::~Lease() {
  if (keeper_ && broken(keeper_->connection_.get())) keeper_->lost_locked();
}

Keeper::Keeper(std::string url, Connection connected)
    : url_(std::move(url)), connection_(std::move(connected)), recovery_([this] { recover(); }) {}

Keeper::~Keeper() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  recovery_.join();
}

std::expected<Keeper::Lease, std::string> Keeper::lease() {
  Lease lease(*this);
  if (reach_ == Reach::Lost) {
    ++refused_;
    lease.keeper_ = nullptr;  // nothing to hand on: the recovery has it already
    return std::unexpected("the database is unreachable; connecting again");
  }
  return lease;
}

LinkCounts Keeper::counts() const {
  return LinkCounts{reach_, losses_, refused_, reconnects_failed_, reconnects_done_};
}

void Keeper::lost_locked() {
  if (reach_ == Reach::Lost) return;
  reach_ = Reach::Lost;
  ++losses_;
  lost_at_ = Clock::now();
  attempts_this_loss_ = 0;
  // libpq's message names the host and what failed, never the password.
  base::log_line(
      {{"event", "database_lost"}, {"reason", one_line(PQerrorMessage(connection_.get()))}});
  wake_.notify_all();
}

void Keeper::recover() {
  std::unique_lock lock(mutex_);
  std::chrono::milliseconds wait = kFirstRetryWait;
  while (!stopping_) {
    if (reach_ == Reach::Connected) {
      wake_.wait(lock, [this] { return stopping_ || reach_ == Reach::Lost; });
      wait = kFirstRetryWait;
      continue;
    }
    lock.unlock();
    auto attempt = connect_unless(url_, stopping_);
    lock.lock();
    settle_locked(lock, std::move(attempt), wait);
  }
}

void Keeper::settle_locked(std::unique_lock<std::mutex>& lock,
                           std::expected<Connection, std::string> attempt,
                           std::chrono::milliseconds& wait) {
  if (stopping_) return;
  ++attempts_this_loss_;
  if (attempt) {
    ++reconnects_done_;
    reach_ = Reach::Connected;
    std::swap(connection_, *attempt);  // the broken one closes as the attempt goes
    base::log_line({{"event", "database_back"},
                    {"down_ms", ms_since(lost_at_)},
                    {"attempts", attempts_this_loss_}});
    return;
  }
  ++reconnects_failed_;
  wake_.wait_for(lock, wait, [this] { return stopping_.load(); });
  wait = std::min(wait * 2, kLongestRetryWait);
}

}  // namespace tarvex::server::store::postgres
