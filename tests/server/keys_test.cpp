// The signing-key cache and the byte encodings, in process.
#include <gtest/gtest.h>

#include "server/codec.hpp"
#include "server/google_keys.hpp"
#include "tests/server/google_signer.hpp"

namespace tarvex::server {
namespace {

TEST(GoogleKeys, CachedWhileFreshAndFetchedAgainAtMostOnceASecondForUnknownKids) {
  testing::GoogleSigner signer("kid-a");
  int fetches = 0;
  std::string cache_control = "public, max-age=3600, must-revalidate";
  GoogleKeys keys("https://keys.test/x509", [&](const std::string&) {
    ++fetches;
    return std::expected<GoogleKeys::Answer, std::string>(
        GoogleKeys::Answer{signer.published_keys(), cache_control});
  });
  for (int i = 0; i < 5; ++i) EXPECT_NE(keys.find("kid-a"), nullptr);
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(keys.find("kid-b"), nullptr);
  EXPECT_EQ(keys.find("kid-c"), nullptr);
  EXPECT_EQ(fetches, 1);  // the last fetch was under a second ago
  EXPECT_NE(keys.find("kid-a"), nullptr);

  GoogleKeys off("", [&](const std::string&) {
    ++fetches;
    return std::expected<GoogleKeys::Answer, std::string>(std::unexpected("unused"));
  });
  EXPECT_EQ(off.find("kid-a"), nullptr);
  EXPECT_EQ(fetches, 1);
}

TEST(GoogleKeys, HeaderAndAddressRules) {
  EXPECT_EQ(cache_max_age("public, max-age=19845, must-revalidate, no-transform"), 19845);
  EXPECT_EQ(cache_max_age("max-age=60, no-store"), 0);
  EXPECT_EQ(cache_max_age("private"), 0);
  EXPECT_EQ(cache_max_age("max-age=x"), 0);

  EXPECT_TRUE(key_url_allowed("https://www.googleapis.com/robot/v1/metadata/x509/a"));
  EXPECT_TRUE(key_url_allowed("http://127.0.0.1:8080/keys"));
  EXPECT_TRUE(key_url_allowed("http://[::1]:8080/keys"));
  EXPECT_TRUE(key_url_allowed("http://localhost/keys"));
  EXPECT_FALSE(key_url_allowed("http://example.com/keys"));
  EXPECT_FALSE(key_url_allowed("http://127.0.0.1.example.com/keys"));
  EXPECT_FALSE(key_url_allowed("http://127.0.0.1@example.com/keys"));
  EXPECT_FALSE(key_url_allowed("ftp://127.0.0.1/keys"));
}

TEST(Codec, Base64UrlRoundTripsAndRefusesForeignText) {
  for (const std::string_view text : {"", "f", "fo", "foo", "foob", "\xff\xfe\x00 ?>"}) {
    EXPECT_EQ(base64url_decode(base64url_encode(text)), text);
  }
  EXPECT_EQ(base64url_encode(std::string_view("\xfb\xff")), "-_8");
  EXPECT_FALSE(base64url_decode("ab=="));
  EXPECT_FALSE(base64url_decode("a+b/"));
  EXPECT_FALSE(base64url_decode("abcde"));
}

}  // namespace
}  // namespace tarvex::server
