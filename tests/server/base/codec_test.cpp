#include <string_view>

#include <gtest/gtest.h>

#include "server/base/codec.hpp"

namespace tarvex::server::base {
namespace {

TEST(Codec, Base64UrlRoundTripsAndRefusesForeignText) {
  using namespace std::string_view_literals;
  // The last one goes on past its NUL.
  for (const std::string_view text :
       {""sv, "f"sv, "fo"sv, "foo"sv, "foob"sv, "\xff\xfe\x00 ?>"sv}) {
    EXPECT_EQ(base64url_decode(base64url_encode(text)), text);
  }
  EXPECT_EQ(base64url_encode(std::string_view("\xfb\xff")), "-_8");
  EXPECT_FALSE(base64url_decode("ab=="));
  EXPECT_FALSE(base64url_decode("a+b/"));
  EXPECT_FALSE(base64url_decode("abcde"));
}

}  // namespace
}  // namespace tarvex::server::base
