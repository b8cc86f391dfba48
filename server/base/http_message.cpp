#include "server/base/http_message.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace tarvex::server::base {
namespace {

constexpr std::array<std::string_view, 8> kRoutes = {
    "/api/auth/google", "/api/auth/guest", "/api/sign-in", "/api/me",
    "/api/me/username", "/api/ws",         "/healthz",     "/metrics"};

}  // namespace

std::string_view route_of(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  for (const auto route : kRoutes) {
    if (path == route) return route;
  }
  return "other";
}

HttpResponse error_response(unsigned status, std::string_view message) {
  return {status, nlohmann::json{{"error", message}}.dump()};
}

std::string_view bearer_token(std::string_view authorization) {
  constexpr std::string_view kScheme = "Bearer ";
  if (authorization.size() <= kScheme.size()) return {};
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char a = authorization[i];
    const char b = kScheme[i];
    if (a != b && !(a >= 'a' && a <= 'z' && a - 'a' + 'A' == b) &&
        !(a >= 'A' && a <= 'Z' && a - 'A' + 'a' == b)) {
      return {};
    }
  }
  std::string_view token = authorization.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  return token;
}

}  // namespace tarvex::server::base
