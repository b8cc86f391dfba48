#include "server/accounts/accounts.hpp"

#include "core/user_name.hpp"
#include "server/base/log.hpp"

namespace tarvex::server::accounts {
namespace {

// The account API is an HTTP handler through and through.
using base::error_response;
using base::HttpRequest;
using base::HttpResponse;
using base::label;
using base::Method;
using nlohmann::json;

constexpr std::int64_t kSweepEverySeconds = 60;

HttpResponse json_response(const json& value) {
  return {200, value.dump(-1, ' ', false, json::error_handler_t::replace)};
}

json account_json(const store::Account& account) {
  return json{{"id", account.id},
              {"username", account.username ? json(*account.username) : json(nullptr)}};
}

// The database's own message goes to the log (it never holds a token: those are bound as
// hashes); the client learns only that it may try again.
HttpResponse internal_error(std::string_view why) {
  base::log_line({{"event", "failed"}, {"reason", why}});
  return error_response(500, base::kServerFailed);
}

// The body as a JSON object, or nothing.
std::optional<json> object_body(const std::string& body) {
  auto value = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

void declare_account_metrics(base::Metrics& metrics) {
  metrics.declare("tarvex_http_requests_total", base::Metrics::Kind::Counter,
                  "HTTP requests answered, by route and status");
  metrics.declare("tarvex_sign_ins_total", base::Metrics::Kind::Counter,
                  "Google sign-ins, by result");
  metrics.declare("tarvex_guest_sign_ins_total", base::Metrics::Kind::Counter,
                  "Guest sign-ins, by result");
  metrics.declare("tarvex_accounts", base::Metrics::Kind::Gauge, "Accounts in the database");
  metrics.declare("tarvex_database_up", base::Metrics::Kind::Gauge,
                  "1 while the database can be reached, 0 while it is being connected again");
  metrics.declare("tarvex_database_losses_total", base::Metrics::Kind::Counter,
                  "Times the connection to the database was lost");
  metrics.declare("tarvex_database_refused_total", base::Metrics::Kind::Counter,
                  "Database calls failed at once while the database was out of reach");
  metrics.declare("tarvex_database_reconnects_total", base::Metrics::Kind::Counter,
                  "Attempts to connect to the database again, by result");
  metrics.declare("tarvex_sessions_remembered_total", base::Metrics::Kind::Counter,
                  "Sessions let in from memory while the database was out of reach");
  // Listed at zero from the start: a rate over a series that first appears at 1 shows nothing,
  // so a node's first failures would otherwise pass unseen by a dashboard or an alert.
  for (const char* result : {"ok", "bad_request", "refused", "unavailable", "failed"}) {
    metrics.add("tarvex_sign_ins_total", label("result", result), 0);
  }
  for (const char* result : {"ok", "bad_request", "limited", "unavailable", "failed"}) {
    metrics.add("tarvex_guest_sign_ins_total", label("result", result), 0);
  }
}

Accounts::Accounts(store::Store& store, GoogleKeys& keys, std::string project,
                   base::Metrics& metrics, std::function<std::int64_t()> now)
    : store_(store),
      keys_(keys),
      project_(std::move(project)),
      metrics_(metrics),
      now_(std::move(now)) {}

HttpResponse Accounts::handle(const HttpRequest& request) {
  const std::string_view route = base::route_of(request.target);
  const auto only = [&](Method allowed, auto&& serve) -> HttpResponse {
    if (request.method != allowed) return error_response(405, "method not allowed");
    return serve();
  };
  if (route == "/healthz") {
    // Still 200 while the database is out of reach: every node shares it, so a balancer has
    // nowhere better to send players, and this node still plays its matches and lets signed-in
    // players back in.
    return only(Method::Get, [this] {
      return HttpResponse{200, database_lost() ? "ok; the database is out of reach" : "ok",
                          "text/plain"};
    });
  }
  if (route == "/metrics") return only(Method::Get, [&] { return metrics_page(); });
  if (route == "/api/sign-in") {
    return only(Method::Get, [&] { return json_response(offer_.to_json()); });
  }
  sweep_guests();
  if (route == "/api/auth/google") return only(Method::Post, [&] { return sign_in(request); });
  if (route == "/api/auth/guest") {
    return only(Method::Post, [&] { return guest_sign_in(request); });
  }
  if (route == "/api/me") return only(Method::Get, [&] { return me(request); });
  if (route == "/api/me/username") {
    return only(Method::Put, [&] { return pick_username(request); });
  }
  if (route == "/api/ws") return error_response(400, "this address takes WebSocket connections");
  return error_response(404, "not found");
}

bool Accounts::wait_for_keys(const HttpRequest& request, std::function<void()> then) {
  if (project_.empty()) return false;
  const auto body = object_body(request.body);
  const auto token = body ? body->find("id_token") : json::const_iterator{};
  if (!body || token == body->end() || !token->is_string()) return false;
  const auto jwt = parse_jwt(token->get_ref<const std::string&>());
  if (!jwt) return false;
  const auto kid = rs256_key_id(*jwt);
  return kid && keys_.wait_for(*kid, std::move(then));
}

std::expected<std::string, std::string> Accounts::verify_id_token(std::string_view token) {
  if (project_.empty()) return std::unexpected("google sign-in is not set up on this server");
  const auto jwt = parse_jwt(token);
  if (!jwt) return std::unexpected(jwt.error());
  // The algorithm is settled before any key is looked up or any signature checked.
  const auto kid = rs256_key_id(*jwt);
  if (!kid) return std::unexpected(kid.error());
  const PublicKey key = keys_.find(*kid);
  if (!key) return std::unexpected("token names an unknown key");
  if (!rs256_signature_valid(*jwt, *key)) return std::unexpected("token signature is wrong");
  return firebase_subject(jwt->payload, project_, now_());
}

HttpResponse Accounts::sign_in(const HttpRequest& request) {
  const auto body = object_body(request.body);
  const auto token = body ? body->find("id_token") : json::const_iterator{};
  if (!body || token == body->end() || !token->is_string()) {
    metrics_.add("tarvex_sign_ins_total", label("result", "bad_request"));
    return error_response(400, "expected a JSON object with an id_token");
  }
  const auto subject = verify_id_token(token->get_ref<const std::string&>());
  if (!subject) {
    metrics_.add("tarvex_sign_ins_total", label("result", "refused"));
    return error_response(401, "the sign-in was not accepted");
  }
  const auto failed = [this](std::string_view why) {
    metrics_.add("tarvex_sign_ins_total",
                 label("result", database_lost() ? "unavailable" : "failed"));
    return store_failed(why);
  };
  const auto account = store_.account_for_subject(*subject);
  if (!account) return failed(account.error());
  const auto session = store_.new_session(account->id);
  if (!session) return failed(session.error());
  sessions_.remember(*session, *account, now_());
  metrics_.add("tarvex_sign_ins_total", label("result", "ok"));
  return json_response(json{{"session_token", *session}, {"user", account_json(*account)}});
}

HttpResponse Accounts::guest_sign_in(const HttpRequest& request) {
  if (!offer_.guest) return error_response(403, kGuestsOff);
  if (!object_body(request.body)) {
    metrics_.add("tarvex_guest_sign_ins_total", label("result", "bad_request"));
    return error_response(400, "expected a JSON object");
  }
  // Before the limit, so that retries during an outage do not use a client's new guests up.
  if (database_lost()) {
    metrics_.add("tarvex_guest_sign_ins_total", label("result", "unavailable"));
    return error_response(503, base::kDatabaseUnreachable);
  }
  const std::int64_t now = now_();
  if (!new_guests_.admit(request.peer, now)) {
    metrics_.add("tarvex_guest_sign_ins_total", label("result", "limited"));
    return error_response(429, kTooManyGuests);
  }
  const auto guest = store_.new_guest(now);
  if (!guest) {
    metrics_.add("tarvex_guest_sign_ins_total",
                 label("result", database_lost() ? "unavailable" : "failed"));
    return store_failed(guest.error());
  }
  sessions_.remember(guest->session_token, guest->account, now);
  metrics_.add("tarvex_guest_sign_ins_total", label("result", "ok"));
  return json_response(
      json{{"session_token", guest->session_token}, {"user", account_json(guest->account)}});
}

void Accounts::sweep_guests() {
  const std::int64_t now = now_();
  std::int64_t due = next_sweep_.load();
  if (now < due || !next_sweep_.compare_exchange_strong(due, now + kSweepEverySeconds)) return;
  // A failed sweep is retried with the next one; the guests wait a minute longer.
  if (const auto swept = store_.remove_expired_guests(now); !swept && !database_lost()) {
    base::log_line({{"event", "failed"}, {"reason", swept.error()}});
  }
}

std::expected<std::optional<store::Account>, std::string> Accounts::session_account(
    std::string_view token) {
  if (token.empty()) return std::optional<store::Account>();
  const std::int64_t now = now_();
  auto found = store_.account_for_session(token, now);
  if (found && *found) {
    sessions_.remember(token, **found, now);
  } else if (found) {
    sessions_.forget(token);
  } else if (database_lost()) {
    if (auto kept = sessions_.recall(token, now)) {
      metrics_.add("tarvex_sessions_remembered_total");
      return std::optional<store::Account>(std::move(*kept));
    }
  }
  return found;
}

bool Accounts::database_lost() const {
  return store_.link().reach == store::Reach::Lost;
}

HttpResponse Accounts::me(const HttpRequest& request) {
  const auto account = session_account(base::bearer_token(request.authorization));
  if (!account) return store_failed(account.error());
  if (!*account) return error_response(401, "please sign in again");
  return json_response(account_json(**account));
}

HttpResponse Accounts::pick_username(const HttpRequest& request) {
  const std::string_view token = base::bearer_token(request.authorization);
  const auto account = session_account(token);
  if (!account) return store_failed(account.error());
  if (!*account) return error_response(401, "please sign in again");
  const auto body = object_body(request.body);
  const auto name = body ? body->find("username") : json::const_iterator{};
  if (!body || name == body->end() || !name->is_string()) {
    return error_response(400, "expected a JSON object with a username");
  }
  const auto& wanted = name->get_ref<const std::string&>();
  if (!user_name::valid(wanted)) return error_response(400, user_name::kBadName);
  const auto changed = store_.set_username((*account)->id, wanted);
  if (!changed) return store_failed(changed.error());
  if (*changed == store::NameChange::Taken) return error_response(409, kNameTaken);
  if (*changed == store::NameChange::NoAccount) return error_response(401, "please sign in again");
  const store::Account renamed{(*account)->id, wanted};
  sessions_.remember(token, renamed, now_());
  return json_response(account_json(renamed));
}

HttpResponse Accounts::metrics_page() {
  if (const auto count = store_.account_count()) {
    metrics_.set("tarvex_accounts", {}, static_cast<double>(*count));
  }
  const store::LinkCounts link = store_.link();
  metrics_.set("tarvex_database_up", {}, link.reach == store::Reach::Connected ? 1 : 0);
  metrics_.set("tarvex_database_losses_total", {}, static_cast<double>(link.losses));
  metrics_.set("tarvex_database_refused_total", {}, static_cast<double>(link.refused));
  metrics_.set("tarvex_database_reconnects_total", label("result", "ok"),
               static_cast<double>(link.reconnects_done));
  metrics_.set("tarvex_database_reconnects_total", label("result", "failed"),
               static_cast<double>(link.reconnects_failed));
  return {200, metrics_.render(), "text/plain; version=0.0.4"};
}

HttpResponse Accounts::store_failed(std::string_view why) const {
  // The loss itself was logged once, by the store; each request has its own line anyway.
  if (database_lost()) return error_response(503, base::kDatabaseUnreachable);
  return internal_error(why);
}

}  // namespace tarvex::server::accounts
