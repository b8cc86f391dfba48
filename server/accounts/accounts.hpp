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
#include "server/accounts/session_cache.hpp"
#include "server/accounts/sign_in_offer.hpp"
#include "server/base/http_message.hpp"
#include "server/base/metrics.hpp"
#include "server/base/texts.hpp"
#include "server/store/store.hpp"

namespace tarvex::server::accounts {

inline constexpr std::string_view kNameTaken = "that name is taken";
inline constexpr std::string_view kGuestsOff = "guest sign-in is off on this server";
inline constexpr std::string_view kTooManyGuests = "too many new guests; try again in a minute";

class Accounts {
 public:
  // `project` empty turns Google sign-in off. `now` gives seconds since the epoch.
  Accounts(store::Store& store, GoogleKeys& keys, std::string project, base::Metrics& metrics,
           std::function<std::int64_t()> now = store::unix_now);

  // What the sign-in screens are offered; set before serving.
  void offer(SignInOffer offer) { offer_ = std::move(offer); }

  base::HttpResponse handle(const base::HttpRequest& request);

  // Whether the request's Google ID token names a key that has to be fetched first; if so,
  // `then` runs once it has been (on another thread) and handle() finds what there is to find.
  // The waiting is the caller's, so that no thread is held while Google answers.
  bool wait_for_keys(const base::HttpRequest& request, std::function<void()> then);

  // The account of a bearer token that is live now, or nothing. While the database cannot be
  // reached, a session this node checked lately still counts.
  std::expected<std::optional<store::Account>, std::string> session_account(std::string_view token);
  // Whether the store last found its database out of reach: its failures are then answered
  // with base::kDatabaseUnreachable, and its loss was logged once already.
  bool database_lost() const;

  // Checks a Google ID token completely; the subject, or why it was refused.
  std::expected<std::string, std::string> verify_id_token(std::string_view token);

  store::Store& store() { return store_; }

 private:
  base::HttpResponse sign_in(const base::HttpRequest& request);
  base::HttpResponse guest_sign_in(const base::HttpRequest& request);
  // Removes the guests whose sessions have all expired, at most once a minute.
  void sweep_guests();
  base::HttpResponse me(const base::HttpRequest& request);
  base::HttpResponse pick_username(const base::HttpRequest& request);
  base::HttpResponse metrics_page();
  // A failed store call's answer: 503 while the database is out of reach, else 500 and logged.
  base::HttpResponse store_failed(std::string_view why) const;

  store::Store& store_;
  GoogleKeys& keys_;
  std::string project_;
  base::Metrics& metrics_;
  std::function<std::int64_t()> now_;
  SignInOffer offer_;
  GuestLimiter new_guests_;
  SessionCache sessions_;
  std::atomic<std::int64_t> next_sweep_{0};
};

// Registers the account service's metric families.
void declare_account_metrics(base::Metrics& metrics);

}  // namespace tarvex::server::accounts
