/*
 * Sends the account requests with libcurl and turns the answers into typed results or an
 * AccountError. Each public call takes the same path: perform makes one blocking request,
 * account::read judges status and body, and a parse function picks out the fields; the first error
 * on the way is returned. Nothing is thrown for a malformed answer, since JSON errors become
 * Rejected. Calls share only the constant Agent and the base URL, and each has its own curl
 * handle.
 */
#include "client/online/account_client.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace tarvex {

// Held as a shared pointer to const, so copies of the client on several threads can read it
// without a lock. The timeout covers a whole request, from connecting to the last byte.
struct AccountClient::Agent {
  long timeout_ms = 10'000;
};

namespace {

using nlohmann::json;

enum class Method { Get, Post, Put };

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl's global set-up is not safe to race with the first request on another thread, so it
// runs once, from whoever makes the first AccountClient (the frame loop).
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Received {
  std::string body;
  bool too_large = false;
};

// Stops the transfer (by taking nothing) once the body would pass the cap, so a server that
// streams without end costs at most the cap in memory.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  const std::size_t bytes = size * count;
  // The body never grows past the cap, so this subtraction cannot wrap. With 1,048,000 of the
  // 1,048,576 bytes held, a chunk of 576 still fits and one of 577 stops the transfer.
  if (bytes > account::kMaxAnswerBytes - received->body.size()) {
    received->too_large = true;
    return 0;
  }
  received->body.append(data, bytes);
  return bytes;
}

// A header value must not carry line breaks or other control bytes: they would let a stored
// token smuggle extra header lines into the request.
bool is_header_safe(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control bytes
    // without this cast.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

std::string error_text(CURLcode code, const char* detail) {
  // The buffer's text is more specific than the code's general one, but libcurl does not fill it
  // for every failure.
  if (detail != nullptr && detail[0] != '\0') return detail;
  return curl_easy_strerror(code);
}

// Makes one request and waits for it to end. An error status such as 404 is still an answer here;
// only a request that could not be built or completed gives an error text. Redirects are not
// followed, so a 3xx status also comes back as it is.
account::Outcome perform(const AccountClient::Agent& agent, Method method, const std::string& url,
                         std::optional<std::string_view> bearer, const std::optional<json>& body) {
  std::unique_ptr<CURL, CurlEasyDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(std::string("the HTTP client could not start"));
  CURL* h = handle.get();

  std::unique_ptr<curl_slist, CurlListDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown != nullptr) {
      // Appending to a list that is not empty returns the same head, so ownership is released
      // first; reset alone would free the list just extended. On failure the old list stays owned
      // and is freed as usual.
      static_cast<void>(headers.release());
      headers.reset(grown);
    }
    return grown != nullptr;
  };

  std::string payload;
  if (body) {
    try {
      payload = body->dump();
    } catch (const json::exception&) {
      // Text that is not UTF-8 cannot be put into JSON; the reader replaces nothing silently.
      return std::unexpected(std::string("the request holds text that is not valid UTF-8"));
    }
    if (!add_header("Content-Type: application/json; charset=utf-8")) {
      return std::unexpected(std::string("out of memory"));
    }
    // Without this, libcurl waits for a "100 Continue" before sending a long token.
    add_header("Expect:");
  }
  if (bearer) {
    if (!is_header_safe(*bearer)) {
      return std::unexpected(std::string("the session token cannot be sent in a header"));
    }
    if (!add_header("Authorization: Bearer " + std::string(*bearer))) {
      return std::unexpected(std::string("out of memory"));
    }
  }

  // Starts zeroed so that error_text can tell when libcurl wrote nothing.
  char detail[CURL_ERROR_SIZE] = {};
  Received received;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // timeouts must not use signals on worker threads
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, agent.timeout_ms);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
  switch (method) {
    case Method::Get:
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Post:
    case Method::Put:
      // libcurl keeps only a pointer to the body, so `payload` has to live until the transfer
      // ends. The explicit size spares it from looking for a terminating zero.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
      // Replaces only the method's name in the request; the body still goes out as set up for
      // POST.
      if (method == Method::Put) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
      break;
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode code = curl_easy_perform(h);
  // Refusing a chunk makes libcurl report a write error. The flag tells that apart from a real
  // failure, so an oversized body still counts as an answer and keeps its status.
  if (code != CURLE_OK && !received.too_large) return std::unexpected(error_text(code, detail));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (received.too_large) return account::HttpAnswer{status, {}, true};
  return account::HttpAnswer{status, std::move(received.body)};
}

}  // namespace

std::string AccountError::text() const {
  switch (kind) {
    case Kind::Unauthorized:
      return "please sign in again";
    case Kind::Rejected:
      return detail;
    case Kind::Unreachable:
      return fmt::format("cannot reach the server ({})", detail);
  }
  return detail;
}

namespace account {

// The order of the checks matters: a 401 asks for a new sign-in whatever its body holds, even an
// oversized one, and only then are size, JSON and status looked at.
std::expected<json, AccountError> read(const Outcome& outcome) {
  if (!outcome) return std::unexpected(AccountError::unreachable(outcome.error()));
  const HttpAnswer& answer = *outcome;
  if (answer.status == 401) return std::unexpected(AccountError::unauthorized());
  if (answer.too_large) {
    return std::unexpected(AccountError::rejected(
        fmt::format("the server's answer is larger than {} MiB", kMaxAnswerBytes >> 20)));
  }
  json body = json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) body = nullptr;
  // A 2xx answer counts as success even when its body was empty or not JSON, so the parse
  // functions have to cope with null.
  if (answer.status >= 200 && answer.status <= 299) return body;
  if (body.is_object()) {
    const auto error = body.find("error");
    // A blank message would show the player nothing; the status says more.
    if (error != body.end() && error->is_string() &&
        error->get_ref<const std::string&>().find_first_not_of(" \t\r\n") != std::string::npos) {
      return std::unexpected(AccountError::rejected(error->get<std::string>()));
    }
  }
  // Reached when the body offers no usable message: a 404 reads "the server answered 404 Not
  // Found", and a code without a known phrase shows the number alone.
  const std::string_view phrase = reason_phrase(answer.status);
  return std::unexpected(AccountError::rejected(
      phrase.empty() ? fmt::format("the server answered {}", answer.status)
                     : fmt::format("the server answered {} {}", answer.status, phrase)));
}

std::expected<Player, AccountError> parse_player(const json& value) {
  try {
    Player player;
    // Throws for a missing id, an id that is not a string, and a value that is no object, so the
    // lookup below runs only on objects. A missing or null user name is no error and stays absent.
    value.at("id").get_to(player.id);
    const auto name = value.find("username");
    if (name != value.end() && !name->is_null()) player.username = name->get<std::string>();
    return player;
  } catch (const json::exception& e) {
    // The reader's text without its "[json.exception.type_error.302] " tag.
    std::string_view why = e.what();
    // For example "[json.exception.out_of_range.403] key 'id' not found" becomes "key 'id' not
    // found"; text without such a tag stays whole.
    if (const auto tag_end = why.find("] ");
        !why.empty() && why.front() == '[' && tag_end != std::string_view::npos) {
      why.remove_prefix(tag_end + 2);
    }
    return std::unexpected(AccountError::rejected(fmt::format("unexpected reply: {}", why)));
  }
}

}  // namespace account

AccountClient::AccountClient(std::string_view base) : agent_(std::make_shared<const Agent>()) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  base_ = std::string(base);
  init_curl_once();
}

std::expected<SignedIn, AccountError> account::parse_signed_in(const json& body) {
  const auto session = body.find("session_token");  // end() for a body that is no object
  if (session == body.end() || !session->is_string()) {
    return std::unexpected(AccountError::rejected("the server sent no session"));
  }
  const auto user = body.find("user");
  // A missing user is passed on as null, which parse_player refuses, so a session is never
  // returned without its player.
  auto player = account::parse_player(user == body.end() ? json(nullptr) : *user);
  if (!player) return std::unexpected(player.error());
  return SignedIn{session->get<std::string>(), std::move(*player)};
}

std::expected<SignedIn, AccountError> AccountClient::sign_in(
    std::string_view google_id_token) const {
  // No bearer is sent, because the session is what this request is meant to obtain.
  const auto body = account::read(perform(*agent_, Method::Post, base_ + "/api/auth/google",
                                          std::nullopt, json{{"id_token", google_id_token}}));
  if (!body) return std::unexpected(body.error());
  return account::parse_signed_in(*body);
}

std::expected<SignInOffer, AccountError> account::parse_sign_in_offer(const json& body) {
  if (!body.is_object()) return std::unexpected(AccountError::rejected("unexpected reply"));
  SignInOffer offer;
  const auto guest = body.find("guest");
  // Only a real true turns guests on; "true" as text or the number 1 reads as false, not as an
  // error.
  offer.guest = guest != body.end() && guest->is_boolean() && guest->get<bool>();
  const auto google = body.find("google");
  // The offer returned here keeps the guest flag, so a server without Google sign-in can still
  // offer guest accounts.
  if (google == body.end() || google->is_null()) return offer;
  if (!google->is_object()) return std::unexpected(AccountError::rejected("unexpected reply"));
  // The text goes into the browser page's script: only string values pass, every '<', '>' and
  // '&' is written as an escape, so no server can end the script or add markup to the page.
  json config = json::object();
  for (const auto& [key, value] : google->items()) {
    if (value.is_string()) config[key] = value;
  }
  const std::string text = config.dump(-1, ' ', /*ensure_ascii=*/true);
  std::string safe;
  for (const char c : text) {
    if (c == '<') {
      safe += "\\u003c";
    } else if (c == '>') {
      safe += "\\u003e";
    } else if (c == '&') {
      safe += "\\u0026";
    } else {
      safe += c;
    }
  }
  offer.google = std::move(safe);
  return offer;
}

std::expected<SignInOffer, AccountError> AccountClient::sign_in_offer() const {
  const auto body = account::read(
      perform(*agent_, Method::Get, base_ + "/api/sign-in", std::nullopt, std::nullopt));
  if (!body) return std::unexpected(body.error());
  return account::parse_sign_in_offer(*body);
}

std::expected<SignedIn, AccountError> AccountClient::guest_sign_in() const {
  // The empty object gives the request a JSON body and the matching content type.
  const auto body = account::read(
      perform(*agent_, Method::Post, base_ + "/api/auth/guest", std::nullopt, json::object()));
  if (!body) return std::unexpected(body.error());
  return account::parse_signed_in(*body);
}

std::expected<Player, AccountError> AccountClient::me(std::string_view session_token) const {
  const auto body =
      account::read(perform(*agent_, Method::Get, base_ + "/api/me", session_token, std::nullopt));
  if (!body) return std::unexpected(body.error());
  return account::parse_player(*body);
}

std::expected<Player, AccountError> AccountClient::pick_username(std::string_view session_token,
                                                                 std::string_view username) const {
  // The player returned is read from the server's answer, not put together from the name that was
  // sent.
  const auto body = account::read(perform(*agent_, Method::Put, base_ + "/api/me/username",
                                          session_token, json{{"username", username}}));
  if (!body) return std::unexpected(body.error());
  return account::parse_player(*body);
}

}  // namespace tarvex
