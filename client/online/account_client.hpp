// The account service's HTTP API: exchanging a Google ID token for a session, fetching the
// signed-in player and choosing a user name. The calls block for up to about 10 seconds, so the
// application runs each one on its own thread with account::spawn and polls the receiver.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/channel.hpp"

namespace tarvex {

struct Player {
  std::string id;
  std::optional<std::string> username;  // absent until the player has picked one

  bool operator==(const Player&) const = default;
};

struct AccountError {
  enum class Kind {
    Unauthorized,  // the session (or Google) token was not accepted
    Rejected,      // any other refusal, or an answer the client cannot use
    Unreachable,   // no HTTP answer at all
  };
  Kind kind = Kind::Rejected;
  std::string detail;  // Rejected: the message; Unreachable: the HTTP client's error text

  static AccountError unauthorized() { return {Kind::Unauthorized, {}}; }
  static AccountError rejected(std::string message) { return {Kind::Rejected, std::move(message)}; }
  static AccountError unreachable(std::string why) { return {Kind::Unreachable, std::move(why)}; }

  // The one line shown to the player.
  std::string text() const;

  bool operator==(const AccountError&) const = default;
};

struct SignedIn {
  std::string session_token;
  Player player;
};

// The ways in that the server's sign-in screen offers (GET /api/sign-in).
struct SignInOffer {
  // The Firebase web configuration for the browser sign-in page, as JSON text that is safe
  // inside the page's script; nothing when the server offers no Google sign-in.
  std::optional<std::string> google;
  bool guest = false;

  bool operator==(const SignInOffer&) const = default;
};

namespace account {

// The largest answer body read; a larger one is cut off and refused. Player records are a few
// hundred bytes.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

// What came back from one request, before any interpretation.
struct HttpAnswer {
  long status = 0;
  std::string body;
  bool too_large = false;  // the body went past kMaxAnswerBytes and was abandoned
};

// A request either got an answer (whatever its status) or failed with the HTTP client's text.
using Outcome = std::expected<HttpAnswer, std::string>;

// Turns a request's outcome into its JSON value or the matching error (empty or non-JSON bodies
// read as null; a body cut off for its size is refused unless the status alone decides).
std::expected<nlohmann::json, AccountError> read(const Outcome& outcome);

std::expected<Player, AccountError> parse_player(const nlohmann::json& value);

// A sign-in answer: "session_token" (a string) and "user" (a player).
std::expected<SignedIn, AccountError> parse_signed_in(const nlohmann::json& body);

// {"google": CONFIG or null, "guest": true or false}; a missing "guest" is false.
std::expected<SignInOffer, AccountError> parse_sign_in_offer(const nlohmann::json& body);

// The standard reason phrase of an HTTP status ("Not Found"), or empty for an unknown code.
std::string_view reason_phrase(long status);

}  // namespace account

class AccountClient {
 public:
  // `base` is the server URL as given; trailing "/" are removed for the requests.
  explicit AccountClient(std::string_view base);

  const std::string& base() const { return base_; }

  std::expected<SignedIn, AccountError> sign_in(std::string_view google_id_token) const;
  // A new guest account, answered as a Google sign-in is.
  std::expected<SignedIn, AccountError> guest_sign_in() const;
  std::expected<SignInOffer, AccountError> sign_in_offer() const;
  std::expected<Player, AccountError> me(std::string_view session_token) const;
  std::expected<Player, AccountError> pick_username(std::string_view session_token,
                                                    std::string_view username) const;

  // The HTTP client's fixed settings, shared by every copy of the AccountClient.
  struct Agent;

 private:
  std::string base_;
  std::shared_ptr<const Agent> agent_;
};

namespace account {

// Runs `call` on a short-lived thread of its own and hands its one result back through the
// returned receiver. `call` must own everything it uses (an AccountClient copy, copied texts):
// dropping the receiver just discards the result when it arrives.
template <class Call>
Receiver<std::invoke_result_t<Call&>> spawn(Call call) {
  auto [tx, rx] = channel<std::invoke_result_t<Call&>>();
  try {
    std::thread([work = std::move(call), sender = std::move(tx)]() mutable {
      sender.send(work());  // nobody listening any more is fine
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the sender is gone with the lambda, so the receiver reads Disconnected.
  }
  return std::move(rx);
}

}  // namespace account
}  // namespace tarvex

template <>
struct fmt::formatter<tarvex::AccountError> : fmt::formatter<std::string_view> {
  auto format(const tarvex::AccountError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.text(), ctx);
  }
};
