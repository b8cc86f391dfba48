#include "tests/server/google_signer.hpp"

#include <chrono>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "server/base/codec.hpp"
#include "tests/client/online/loopback.hpp"

namespace tarvex::testing {

// Holds plain OpenSSL pointers and frees neither itself; the GoogleSigner destructor does.
struct GoogleSigner::Key {
  EVP_PKEY* pkey = nullptr;
  X509* cert = nullptr;
};

namespace {

// The pointer leads into the BIO's own buffer, which has no terminating zero, so the text is
// copied by length before the BIO goes away.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

GoogleSigner::GoogleSigner(std::string kid) : kid_(std::move(kid)), key_(new Key) {
  key_->pkey = EVP_RSA_gen(2048);
  key_->cert = X509_new();
  // X.509 counts versions from zero, so 2 means version 3.
  X509_set_version(key_->cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(key_->cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(key_->cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(key_->cert), 24 * 3600);
  // The certificate takes its own reference to the key, so the destructor must still free both.
  X509_set_pubkey(key_->cert, key_->pkey);
  X509_NAME* name = X509_get_subject_name(key_->cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("securetoken.test"), -1, -1, 0);
  X509_set_issuer_name(key_->cert, name);
  // Signing comes last because the signature covers every field set above.
  X509_sign(key_->cert, key_->pkey, EVP_sha256());
}

GoogleSigner::~GoogleSigner() {
  X509_free(key_->cert);
  EVP_PKEY_free(key_->pkey);
  delete key_;
}

std::string GoogleSigner::published_keys() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), key_->cert);
  return nlohmann::json{{kid_, bio_text(bio.get())}}.dump();
}

std::string GoogleSigner::public_key_pem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), key_->pkey);
  return bio_text(bio.get());
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string segment(const nlohmann::json& value) {
  return server::base::base64url_encode(value.dump());
}

// With now = 10000 the sign-in was at 9990, the issue at 9995 and the expiry is at 13600, so a
// fresh token is already valid and lasts an hour.
nlohmann::json GoogleSigner::claims(std::string_view project, std::string_view sub) {
  const auto now = now_seconds();
  return {{"iss", "https://securetoken.google.com/" + std::string(project)},
          {"aud", project},
          {"auth_time", now - 10},
          {"iat", now - 5},
          {"exp", now + 3600},
          {"sub", sub},
          {"user_id", sub}};
}

std::string GoogleSigner::sign(const nlohmann::json& header, const nlohmann::json& payload) const {
  const std::string input = segment(header) + "." + segment(payload);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_->pkey);
  std::size_t size = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  EVP_DigestSign(ctx.get(), nullptr, &size, bytes, input.size());
  std::string signature(size, '\0');
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes,
                 input.size());
  signature.resize(size);
  return input + "." + server::base::base64url_encode(signature);
}

std::string GoogleSigner::token(std::string_view project, std::string_view sub) const {
  return sign({{"alg", "RS256"}, {"kid", kid_}, {"typ", "JWT"}}, claims(project, sub));
}

void GoogleSigner::serve_keys(StubHttpServer& server, std::string_view cache_control) const {
  const std::string body = published_keys();
  server.answer_with("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: " +
                     std::string(cache_control) + "\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace tarvex::testing
