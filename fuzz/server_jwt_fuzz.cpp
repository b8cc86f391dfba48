// The token reader and every check after it, against one RSA key of the fuzzer's own.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "server/accounts/jwt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static EVP_PKEY* const key = EVP_RSA_gen(2048);
  const std::string_view token(reinterpret_cast<const char*>(data), size);
  const auto jwt = tarvex::server::accounts::parse_jwt(token);
  if (!jwt) return 0;
  (void)tarvex::server::accounts::firebase_subject(jwt->payload, "fuzz-project", 1700000000);
  if (!tarvex::server::accounts::rs256_key_id(*jwt)) return 0;
  (void)tarvex::server::accounts::rs256_signature_valid(*jwt, *key);
  return 0;
}
