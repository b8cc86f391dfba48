// Google's published signing keys for Firebase ID tokens, fetched over HTTPS and cached for as
// long as the answer's Cache-Control allows.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "server/jwt.hpp"

namespace tarvex::server {

inline constexpr std::string_view kGoogleKeysUrl =
    "https://www.googleapis.com/robot/v1/metadata/x509/securetoken@system.gserviceaccount.com";

// The keys of one answer: a JSON object from key id to a PEM X.509 certificate.
std::expected<std::map<std::string, PublicKey>, std::string> parse_x509_keys(std::string_view json);

// The max-age of a Cache-Control header value, or 0 when there is none (or "no-store").
std::int64_t cache_max_age(std::string_view cache_control);

// Whether `url` may be fetched: https anywhere, plain http only to a loopback host.
bool key_url_allowed(std::string_view url);

class GoogleKeys {
 public:
  using Clock = std::chrono::steady_clock;
  struct Answer {
    std::string body;
    std::string cache_control;
  };
  using Fetch = std::function<std::expected<Answer, std::string>(const std::string& url)>;

  // An empty url means no keys at all (sign-in off).
  explicit GoogleKeys(std::string url, Fetch fetch = fetch_with_curl);

  // The key with this id: from the cache while it is fresh; otherwise, or when the id is not
  // known, after fetching again (at most once a second, however many tokens ask).
  PublicKey find(const std::string& kid);

  static std::expected<Answer, std::string> fetch_with_curl(const std::string& url);

 private:
  void refresh_locked(Clock::time_point now);

  std::string url_;
  Fetch fetch_;
  std::mutex mutex_;
  std::map<std::string, PublicKey> keys_;
  Clock::time_point fresh_until_{};
  Clock::time_point last_fetch_{};
  bool fetched_ = false;
};

}  // namespace tarvex::server
