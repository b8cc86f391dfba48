// The account API: signing in with a Firebase ID token, reading the signed-in account and
// choosing its user name, plus the health and metrics pages. Free of any network code, so that
// the HTTP layer, the tests and the fuzzers share it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "server/accounts/google_keys.hpp"
#include "server/accounts/guest_limiter.hpp"
#include "server/accounts/sign_in_offer.hpp"
#include "server/base/metrics.hpp"
#include "server/store/store.hpp"

namespace tarvex::server {

enum class Method { Get, Post, Put, Other };

struct HttpRequest {
  Method method = Method::Get;
  std::string target;         // path and query as received
  std::string authorization;  // the Authorization header, if any
  std::string body;
  std::string peer;  // the client's IP address as text, empty when unknown
};

struct HttpResponse {
  unsigned status = 200;
  std::string body;
  std::string_view content_type = "application/json";
};

inline constexpr std::size_t kMaxBodyBytes = 16 * 1024;
inline constexpr std::string_view kNameTaken = "that name is taken";
inline constexpr std::string_view kServerFailed = "the server failed; try again";
inline constexpr std::string_view kGuestsOff = "guest sign-in is off on this server";
inline constexpr std::string_view kTooManyGuests = "too many new guests; try again in a minute";

// A known route's path, or "other": the label of requests in the log and the metrics, which
// never carries a query string or anything else the client made up.
std::string_view route_of(std::string_view target);

// An error answer: JSON with the one key "error".
HttpResponse error_response(unsigned status, std::string_view message);

// The session token of an "Authorization: Bearer ..." header, or empty.
std::string_view bearer_token(std::string_view authorization);

class Accounts {
 public:
  // `project` empty turns Google sign-in off. `now` gives seconds since the epoch.
  Accounts(Store& store, GoogleKeys& keys, std::string project, Metrics& metrics,
           std::function<std::int64_t()> now = unix_now);

  // What the sign-in screens are offered; set before serving.
  void offer(SignInOffer offer) { offer_ = std::move(offer); }

  HttpResponse handle(const HttpRequest& request);

  // Whether the request's Google ID token names a key that has to be fetched first; if so,
  // `then` runs once it has been (on another thread) and handle() finds what there is to find.
  // The waiting is the caller's, so that no thread is held while Google answers.
  bool wait_for_keys(const HttpRequest& request, std::function<void()> then);

  // The account of a bearer token that is live now, or nothing.
  std::expected<std::optional<Account>, std::string> session_account(std::string_view token);

  // Checks a Google ID token completely; the subject, or why it was refused.
  std::expected<std::string, std::string> verify_id_token(std::string_view token);

  Store& store() { return store_; }

 private:
  HttpResponse sign_in(const HttpRequest& request);
  HttpResponse guest_sign_in(const HttpRequest& request);
  // Removes the guests whose sessions have all expired, at most once a minute.
  void sweep_guests();
  HttpResponse me(const HttpRequest& request);
  HttpResponse pick_username(const HttpRequest& request);
  HttpResponse metrics_page();

  Store& store_;
  GoogleKeys& keys_;
  std::string project_;
  Metrics& metrics_;
  std::function<std::int64_t()> now_;
  SignInOffer offer_;
  GuestLimiter new_guests_;
  std::atomic<std::int64_t> next_sweep_{0};
};

// Registers the account service's metric families.
void declare_account_metrics(Metrics& metrics);

}  // namespace tarvex::server
