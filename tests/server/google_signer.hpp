// A stand-in for Google's token issuer, made at test time: an RSA key of the test's own, its
// self-signed certificate in the form Google publishes, and Firebase ID tokens signed with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvex::testing {

class StubHttpServer;

class GoogleSigner {
 public:
  explicit GoogleSigner(std::string kid = "test-key-1");
  ~GoogleSigner();
  GoogleSigner(const GoogleSigner&) = delete;
  GoogleSigner& operator=(const GoogleSigner&) = delete;

  // {"<kid>": "<PEM certificate>"}, as Google's x509 key address answers.
  std::string published_keys() const;
  std::string public_key_pem() const;

  // The claims of a good token for `project` and `sub`, issued now.
  static nlohmann::json claims(std::string_view project, std::string_view sub);
  // header.payload.signature with RS256 under this key.
  std::string sign(const nlohmann::json& header, const nlohmann::json& payload) const;
  std::string token(std::string_view project, std::string_view sub) const;
  const std::string& kid() const { return kid_; }

  // Serves published_keys() on 127.0.0.1 with the given Cache-Control.
  void serve_keys(StubHttpServer& server, std::string_view cache_control = "max-age=3600") const;

  struct Key;

 private:
  std::string kid_;
  Key* key_;
};

std::string segment(const nlohmann::json& value);  // base64url of the compact JSON
std::int64_t now_seconds();

}  // namespace tarvex::testing
