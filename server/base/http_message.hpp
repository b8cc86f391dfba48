// The HTTP message as the server's parts see it: a request with the few fields they read, an
// answer, and the helpers both sides of the account API share. These belong with the HTTP
// server, but the account API, which sits below it, takes and gives them too, so they live
// here, under both.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvex::server::base {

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

// A known route's path, or "other": the label of requests in the log and the metrics, which
// never carries a query string or anything else the client made up.
std::string_view route_of(std::string_view target);

// An error answer: JSON with the one key "error".
HttpResponse error_response(unsigned status, std::string_view message);

// The session token of an "Authorization: Bearer ..." header, or empty.
std::string_view bearer_token(std::string_view authorization);

}  // namespace tarvex::server::base
