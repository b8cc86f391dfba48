#include "server/accounts/google_keys.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace tarvex::server::accounts {

std::expected<std::map<std::string, PublicKey>, std::string> parse_x509_keys(
    std::string_view json) {
  const auto value = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::unexpected("key answer is not a JSON object");
  std::map<std::string, PublicKey> keys;
  for (const auto& [kid, pem] : value.items()) {
    if (!pem.is_string()) continue;
    const auto& text = pem.get_ref<const std::string&>();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
    if (!bio) continue;
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!cert) continue;
    EVP_PKEY* key = X509_get_pubkey(cert.get());
    if (!key) continue;
    keys.emplace(kid, PublicKey(key, PkeyFree{}));
  }
  return keys;
}

std::int64_t cache_max_age(std::string_view value) {
  std::string lower(value);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find("no-store") != std::string::npos || lower.find("no-cache") != std::string::npos) {
    return 0;
  }
  const auto at = lower.find("max-age=");
  if (at == std::string::npos) return 0;
  const char* begin = lower.data() + at + 8;
  const char* end = lower.data() + lower.size();
  std::int64_t seconds = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, seconds);
  if (ec != std::errc{} || ptr == begin || seconds < 0) return 0;
  return std::min<std::int64_t>(seconds, 7 * 24 * 3600);
}

bool key_url_allowed(std::string_view url) {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  const std::string_view rest = url.substr(7);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  for (const std::string_view host : {"127.0.0.1", "[::1]", "localhost"}) {
    if (authority == host || (authority.starts_with(host) && authority[host.size()] == ':')) {
      return true;
    }
  }
  return false;
}

GoogleKeys::GoogleKeys(std::string url, Fetch fetch, Clock::duration interval)
    : url_(std::move(url)), fetch_(std::move(fetch)), interval_(interval) {
  if (!url_.empty()) fetcher_ = std::jthread([this](std::stop_token stop) { fetch_loop(stop); });
}

GoogleKeys::~GoogleKeys() = default;

PublicKey GoogleKeys::find(const std::string& kid) {
  if (url_.empty()) return nullptr;
  std::lock_guard lock(mutex_);
  const auto it = keys_.find(kid);
  if (it == keys_.end()) return nullptr;
  if (Clock::now() >= fresh_until_ && !wanted_) {
    wanted_ = true;
    wake_.notify_one();
  }
  return it->second;
}

bool GoogleKeys::wait_for(const std::string& kid, std::function<void()> then) {
  if (url_.empty()) return false;
  std::lock_guard lock(mutex_);
  if (keys_.contains(kid)) return false;
  if (fetched_ && misses_.contains(kid) && Clock::now() - last_fetch_ < interval_) return false;
  waiting_.push_back({kid, std::move(then)});
  wanted_ = true;
  wake_.notify_one();
  return true;
}

void GoogleKeys::fetch_loop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!wake_.wait(lock, stop, [this] { return wanted_; })) return;
    if (fetched_) {
      // Sleeps out the interval; only a stop ends it early.
      if (wake_.wait_until(lock, stop, last_fetch_ + interval_, [] { return false; }) ||
          stop.stop_requested()) {
        return;
      }
    }
    wanted_ = false;
    fetched_ = true;
    const auto started = last_fetch_ = Clock::now();
    std::vector<Waiter> answered = std::exchange(waiting_, {});
    lock.unlock();
    const auto answer = fetch_(url_);
    auto keys = answer ? parse_x509_keys(answer->body)
                       : std::expected<std::map<std::string, PublicKey>, std::string>(
                             std::unexpected(answer.error()));
    lock.lock();
    if (keys && !keys->empty()) {
      keys_ = std::move(*keys);
      fresh_until_ = started + std::chrono::seconds(cache_max_age(answer->cache_control));
    }
    misses_.clear();
    for (const auto& waiter : answered) {
      if (!keys_.contains(waiter.kid)) misses_.insert(waiter.kid);
    }
    // Those who came while the answer was awaited and find their key in it wait no longer.
    std::vector<Waiter> still;
    for (auto& waiter : waiting_) {
      (keys_.contains(waiter.kid) ? answered : still).push_back(std::move(waiter));
    }
    waiting_ = std::move(still);
    lock.unlock();
    for (auto& waiter : answered) waiter.then();
    lock.lock();
  }
}

namespace {

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  if (out->size() + size * count > 1024 * 1024) return 0;
  out->append(data, size * count);
  return size * count;
}

size_t collect_header(char* data, size_t size, size_t count, void* user) {
  const std::string_view line(data, size * count);
  constexpr std::string_view kName = "cache-control:";
  if (line.size() > kName.size()) {
    std::string head(line.substr(0, kName.size()));
    std::ranges::transform(head, head.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (head == kName) *static_cast<std::string*>(user) = std::string(line.substr(kName.size()));
  }
  return size * count;
}

}  // namespace

std::expected<GoogleKeys::Answer, std::string> GoogleKeys::fetch_with_curl(const std::string& url) {
  if (!key_url_allowed(url)) return std::unexpected("key address must be https or loopback http");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected("cannot start the HTTP client");
  Answer answer;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 5L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer.cache_control);
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) return std::unexpected(curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return std::unexpected("key server answered " + std::to_string(status));
  return answer;
}

}  // namespace tarvex::server::accounts
