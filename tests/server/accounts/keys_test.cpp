// The signing-key cache and the byte encodings, in process.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/accounts/google_keys.hpp"
#include "tests/server/google_signer.hpp"

namespace tarvex::server::accounts {
namespace {

// A key address the test answers by hand: each fetch blocks until released.
class ManualKeys {
 public:
  GoogleKeys::Fetch fetch() {
    return [this](const std::string&) -> std::expected<GoogleKeys::Answer, std::string> {
      std::unique_lock lock(mutex_);
      ++started_;
      began_.push_back(std::chrono::steady_clock::now());
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_ >= started_; });
      return GoogleKeys::Answer{body_, "max-age=3600"};
    };
  }
  void publish(std::string body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
  }
  void release() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  // Waits until `n` fetches have begun.
  void await_fetches(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_ >= n; });
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  // When fetch `n` (from 1) was called; a fetch only runs after its thread took its own time.
  std::chrono::steady_clock::time_point began(int n) {
    std::lock_guard lock(mutex_);
    return began_.at(static_cast<std::size_t>(n - 1));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string body_;
  int started_ = 0;
  int released_ = 0;
  std::vector<std::chrono::steady_clock::time_point> began_;
};

// A flag a waiter's `then` sets.
struct Told {
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> then() {
    return [f = flag] { *f = true; };
  }
  bool wait(std::chrono::milliseconds at_most = std::chrono::seconds(5)) const {
    const auto until = std::chrono::steady_clock::now() + at_most;
    while (!*flag && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return *flag;
  }
};

TEST(GoogleKeys, FetchesOutsideTheLockOneAtATimeAndOnlyTheAskersWait) {
  testing::GoogleSigner a("kid-a");
  testing::GoogleSigner b("kid-b");
  ManualKeys google;
  google.publish(a.published_keys());
  constexpr auto kInterval = std::chrono::milliseconds(300);
  GoogleKeys keys("https://keys.test/x509", google.fetch(), kInterval);

  // Nothing held yet: a lookup answers at once, and an asker waits for the fetch it starts.
  // No fetch can begin before the first ask, so the interval is measured from here: load only
  // lengthens what is measured, never shortens it.
  using std::chrono::steady_clock;
  const auto before_first = steady_clock::now();
  EXPECT_EQ(keys.find("kid-a"), nullptr);
  Told first, second;
  EXPECT_TRUE(keys.wait_for("kid-a", first.then()));
  EXPECT_TRUE(keys.wait_for("kid-a", second.then()));
  google.await_fetches(1);
  EXPECT_EQ(keys.find("kid-a"), nullptr);  // the fetch in flight holds no lock
  EXPECT_FALSE(first.wait(std::chrono::milliseconds(20)));
  google.release();
  EXPECT_TRUE(first.wait() && second.wait());
  EXPECT_NE(keys.find("kid-a"), nullptr);
  EXPECT_FALSE(keys.wait_for("kid-a", Told{}.then()));

  // Google rotates just after the fetch: the new id waits for the next allowed fetch (one at
  // a time, an interval after the last) instead of being refused.
  auto both = nlohmann::json::parse(a.published_keys());
  both.update(nlohmann::json::parse(b.published_keys()));
  google.publish(both.dump());
  const auto asked = steady_clock::now();
  Told rotated;
  EXPECT_TRUE(keys.wait_for("kid-b", rotated.then()));
  EXPECT_TRUE(keys.wait_for("kid-x", Told{}.then()));
  // Both asks went in before the second fetch took them only if they returned within an
  // interval of the first ask; past that, kid-x may have missed it and wait for a third.
  const bool both_in_second = steady_clock::now() - before_first < kInterval;
  google.await_fetches(2);
  const auto apart = google.began(2) - before_first;
  fmt::print("[ figures  ] second fetch {:.1f} ms after the first ask (interval {} ms)\n",
             std::chrono::duration<double, std::milli>(apart).count(), kInterval.count());
  EXPECT_GE(apart, kInterval);
  google.release();
  EXPECT_TRUE(rotated.wait());
  EXPECT_NE(keys.find("kid-b"), nullptr);
  EXPECT_NE(keys.find("kid-a"), nullptr);

  // kid-x was missing from that answer: until the next fetch is allowed it is refused at once,
  // however often it is named, and no fetch is made for it. The second fetch took its time no
  // sooner than the ask and an interval past the first ask, so every ask that returns within
  // an interval of that is owed a refusal. Should a stalled machine carry an ask past it, that
  // ask may rightly wait, and stands for the later one below.
  if (!both_in_second) {
    fmt::print("[ figures  ] the asks took an interval: no refusal of kid-x checked\n");
    google.release();  // whatever fetch kid-x may have started
    return;
  }
  const auto second_fetch_no_sooner = std::max(asked, before_first + kInterval);
  const auto in_window = [&] { return steady_clock::now() - second_fetch_no_sooner < kInterval; };
  int refused = 0;
  std::optional<Told> let_through;
  for (int i = 0; i < 50 && in_window(); ++i) {
    Told told;
    const bool waits = keys.wait_for("kid-x", told.then());
    if (in_window()) {
      EXPECT_FALSE(waits) << i;
      ++refused;
    } else if (waits) {
      let_through = told;
    }
  }
  fmt::print("[ figures  ] kid-x refused {} times within the interval\n", refused);
  if (!let_through) {
    EXPECT_EQ(google.started(), 2);
    // An interval past the second fetch's own time, the next ask is let through.
    std::this_thread::sleep_until(google.began(2) + kInterval);
    let_through.emplace();
    EXPECT_TRUE(keys.wait_for("kid-x", let_through->then()));
  }
  google.await_fetches(3);
  google.release();
  EXPECT_TRUE(let_through->wait());
  EXPECT_EQ(keys.find("kid-x"), nullptr);
}

TEST(GoogleKeys, OffWithoutAnAddress) {
  int fetches = 0;
  GoogleKeys off("", [&](const std::string&) {
    ++fetches;
    return std::expected<GoogleKeys::Answer, std::string>(std::unexpected("unused"));
  });
  EXPECT_EQ(off.find("kid-a"), nullptr);
  EXPECT_FALSE(off.wait_for("kid-a", [] {}));
  EXPECT_EQ(fetches, 0);
}

TEST(GoogleKeys, HeaderAndAddressRules) {
  EXPECT_EQ(cache_max_age("public, max-age=19845, must-revalidate, no-transform"), 19845);
  EXPECT_EQ(cache_max_age("max-age=60, no-store"), 0);
  EXPECT_EQ(cache_max_age("private"), 0);
  EXPECT_EQ(cache_max_age("max-age=x"), 0);

  EXPECT_TRUE(key_url_allowed("https://www.googleapis.com/robot/v1/metadata/x509/a"));
  EXPECT_TRUE(key_url_allowed("http://127.0.0.1:8080/keys"));
  EXPECT_TRUE(key_url_allowed("http://[::1]:8080/keys"));
  EXPECT_TRUE(key_url_allowed("http://localhost/keys"));
  EXPECT_FALSE(key_url_allowed("http://example.com/keys"));
  EXPECT_FALSE(key_url_allowed("http://127.0.0.1.example.com/keys"));
  EXPECT_FALSE(key_url_allowed("http://127.0.0.1@example.com/keys"));
  EXPECT_FALSE(key_url_allowed("ftp://127.0.0.1/keys"));
}

}  // namespace
}  // namespace tarvex::server::accounts
