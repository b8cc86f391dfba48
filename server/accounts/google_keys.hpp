// Google's published signing keys for Firebase ID tokens, fetched over HTTPS and cached for as
// long as the answer's Cache-Control allows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/accounts/jwt.hpp"

namespace tarvex::server::accounts {

inline constexpr std::string_view kGoogleKeysUrl =
    "https://www.googleapis.com/robot/v1/metadata/x509/securetoken@system.gserviceaccount.com";

// The keys of one answer: a JSON object from key id to a PEM X.509 certificate.
std::expected<std::map<std::string, PublicKey>, std::string> parse_x509_keys(std::string_view json);

// The max-age of a Cache-Control header value, or 0 when there is none (or "no-store").
std::int64_t cache_max_age(std::string_view cache_control);

// Whether `url` may be fetched: https anywhere, plain http only to a loopback host.
bool key_url_allowed(std::string_view url);

// The keys are fetched on a thread of their own, one fetch at a time and at most once per
// interval, with no lock held while the answer is awaited: a slow key address delays only the
// sign-ins that need its answer.
class GoogleKeys {
 public:
  using Clock = std::chrono::steady_clock;
  struct Answer {
    std::string body;
    std::string cache_control;
  };
  using Fetch = std::function<std::expected<Answer, std::string>(const std::string& url)>;

  // An empty url means no keys at all (sign-in off).
  explicit GoogleKeys(std::string url, Fetch fetch = fetch_with_curl,
                      Clock::duration interval = std::chrono::seconds(1));
  ~GoogleKeys();
  GoogleKeys(const GoogleKeys&) = delete;
  GoogleKeys& operator=(const GoogleKeys&) = delete;

  // The key with this id as held now, nothing when no answer had it. Never waits. A key we
  // hold from an answer gone stale is still given (and a fresh answer asked for): Google keeps
  // retired keys published for days, and refusing every sign-in while it cannot be reached is
  // worse.
  PublicKey find(const std::string& kid);

  // Whether a lookup of `kid` must wait for the next fetch: an id that no answer had, unless
  // it was already missing from an answer fetched less than an interval ago (it is refused
  // then, without waiting). When it must, `then` runs on the fetching thread once the answer
  // that has it, or the next allowed fetch, is in.
  bool wait_for(const std::string& kid, std::function<void()> then);

  static std::expected<Answer, std::string> fetch_with_curl(const std::string& url);

 private:
  struct Waiter {
    std::string kid;
    std::function<void()> then;
  };
  void fetch_loop(std::stop_token stop);

  std::string url_;
  Fetch fetch_;
  Clock::duration interval_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::map<std::string, PublicKey> keys_;
  std::set<std::string> misses_;  // asked for and not in the last answer
  std::vector<Waiter> waiting_;
  Clock::time_point fresh_until_{};
  Clock::time_point last_fetch_{};
  bool fetched_ = false;
  bool wanted_ = false;
  std::jthread fetcher_;  // last: stopped and joined before the rest goes
};

}  // namespace tarvex::server::accounts
