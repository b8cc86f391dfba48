#include "server/accounts/jwt.hpp"

#include <openssl/evp.h>

#include "server/base/codec.hpp"

namespace tarvex::server::accounts {

void PkeyFree::operator()(EVP_PKEY* key) const {
  EVP_PKEY_free(key);
}

namespace {

std::expected<nlohmann::json, std::string> json_segment(std::string_view segment,
                                                        std::string_view what) {
  const auto bytes = base::base64url_decode(segment);
  if (!bytes) return std::unexpected(std::string(what) + " is not base64url");
  auto value = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::unexpected(std::string(what) + " is not a JSON object");
  return value;
}

// A whole number of seconds, as JWT dates are written (a fraction is tolerated and dropped).
std::optional<std::int64_t> seconds(const nlohmann::json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    const double v = it->get<double>();
    if (v > -9.0e15 && v < 9.0e15) return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

bool string_equals(const nlohmann::json& payload, const char* key, std::string_view expected) {
  const auto it = payload.find(key);
  return it != payload.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

}  // namespace

std::expected<Jwt, std::string> parse_jwt(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::unexpected("token is not a JWT");
  const auto second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return std::unexpected("token is not a JWT");
  }
  Jwt jwt;
  auto header = json_segment(token.substr(0, first), "token header");
  if (!header) return std::unexpected(header.error());
  auto payload = json_segment(token.substr(first + 1, second - first - 1), "token payload");
  if (!payload) return std::unexpected(payload.error());
  auto signature = base::base64url_decode(token.substr(second + 1));
  if (!signature || signature->empty()) return std::unexpected("token signature is malformed");
  jwt.header = std::move(*header);
  jwt.payload = std::move(*payload);
  jwt.signing_input = std::string(token.substr(0, second));
  jwt.signature = std::move(*signature);
  return jwt;
}

std::expected<std::string, std::string> rs256_key_id(const Jwt& jwt) {
  if (!string_equals(jwt.header, "alg", "RS256")) {
    return std::unexpected("token algorithm is not RS256");
  }
  const auto kid = jwt.header.find("kid");
  if (kid == jwt.header.end() || !kid->is_string() || kid->get_ref<const std::string&>().empty()) {
    return std::unexpected("token names no key");
  }
  return kid->get<std::string>();
}

bool rs256_signature_valid(const Jwt& jwt, EVP_PKEY& key) {
  if (EVP_PKEY_get_base_id(&key) != EVP_PKEY_RSA) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, &key) != 1) return false;
  const int ok = EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(jwt.signature.data()), jwt.signature.size(),
      reinterpret_cast<const unsigned char*>(jwt.signing_input.data()), jwt.signing_input.size());
  return ok == 1;
}

std::expected<std::string, std::string> firebase_subject(const nlohmann::json& payload,
                                                         std::string_view project,
                                                         std::int64_t now) {
  if (project.empty()) return std::unexpected("no project configured");
  if (!string_equals(payload, "iss", "https://securetoken.google.com/" + std::string(project))) {
    return std::unexpected("token issuer is wrong");
  }
  if (!string_equals(payload, "aud", project)) return std::unexpected("token audience is wrong");
  const auto exp = seconds(payload, "exp");
  if (!exp || *exp + kLeewaySeconds <= now) return std::unexpected("token has expired");
  const auto iat = seconds(payload, "iat");
  if (!iat || *iat > now + kLeewaySeconds) return std::unexpected("token is issued in the future");
  const auto auth_time = seconds(payload, "auth_time");
  if (!auth_time || *auth_time > now + kLeewaySeconds) {
    return std::unexpected("token sign-in time is in the future");
  }
  const auto sub = payload.find("sub");
  if (sub == payload.end() || !sub->is_string()) return std::unexpected("token has no subject");
  const auto& subject = sub->get_ref<const std::string&>();
  if (subject.empty() || subject.size() > 128) return std::unexpected("token subject is invalid");
  return subject;
}

}  // namespace tarvex::server::accounts
