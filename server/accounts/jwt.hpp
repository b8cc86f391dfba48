// Reading and checking Firebase ID tokens: compact JWTs signed with RS256 by Google.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

using EVP_PKEY = struct evp_pkey_st;

namespace tarvex::server::accounts {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const;
};
using PublicKey = std::shared_ptr<EVP_PKEY>;

// A token split and decoded, nothing checked yet beyond its shape.
struct Jwt {
  nlohmann::json header;      // an object
  nlohmann::json payload;     // an object
  std::string signing_input;  // "header.payload" exactly as received
  std::string signature;      // raw bytes
};

// Three base64url segments whose first two are JSON objects; the reason otherwise.
std::expected<Jwt, std::string> parse_jwt(std::string_view token);

// The header's "kid" when the header names RS256 and a string key id: every other algorithm
// ("none", HS256 and the rest) is refused here, before any key or signature is looked at.
std::expected<std::string, std::string> rs256_key_id(const Jwt& jwt);

// The RSA signature of the signing input with SHA-256 under `key` (which must be an RSA key).
bool rs256_signature_valid(const Jwt& jwt, EVP_PKEY& key);

// The claims of a Firebase ID token for `project` at `now` (seconds since the epoch); the
// subject ("sub") when they hold.
std::expected<std::string, std::string> firebase_subject(const nlohmann::json& payload,
                                                         std::string_view project,
                                                         std::int64_t now);

// Clock skew allowed on "exp", "iat" and "auth_time".
inline constexpr std::int64_t kLeewaySeconds = 60;

}  // namespace tarvex::server::accounts
