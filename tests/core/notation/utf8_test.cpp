#include "core/notation/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarvex::utf8 {
namespace {

std::vector<char32_t> decode(std::string_view s, Malformed policy) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) out.push_back(next(s, i, policy));
  return out;
}

// What is drawn and typed: one U+FFFD for a malformed sequence, as far as its lead announces.
TEST(Utf8, DecodesAndReplacesMalformedSequencesWhole) {
  struct Case {
    std::string text;
    std::vector<char32_t> expected;
  };
  const Case cases[] = {
      {"aZ_", {'a', 'Z', '_'}},
      {"\xc3\xa9", {0xE9}},
      {"\xe2\x82\xac", {0x20AC}},
      {"\xf0\x9f\x98\x80", {0x1F600}},
      {"\xff"
       "a",
       {kReplacementCharacter, 'a'}},
      {"\xc3", {kReplacementCharacter}},          // truncated
      {"\xc0\xaf", {kReplacementCharacter}},      // overlong
      {"\xed\xa0\x80", {kReplacementCharacter}},  // surrogate
      {"\xe2\x28\xa1", {kReplacementCharacter, '(', kReplacementCharacter}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.text, Malformed::WholeSequence), c.expected) << c.text;
  }
}

// What repaired text holds: one U+FFFD per maximal subpart.
TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"z\xC3\xAB", "z\xC3\xAB"},
      {"\xC3", "\xEF\xBF\xBD"},                  // cut short at the end
      {"\xE2\x82x", "\xEF\xBF\xBDx"},            // one replacement for the broken start
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_lossy(c.in), c.out) << c.in;
    // The same text character by character, for readers that go one at a time.
    std::string again;
    for (const char32_t cp : decode(c.in, Malformed::MaximalSubpart)) append(again, cp);
    EXPECT_EQ(again, c.out) << c.in;
  }
}

TEST(Utf8, ValidatesAtEveryBoundaryOfTheRanges) {
  for (const std::string_view good :
       {"", "a", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
        "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"}) {
    EXPECT_TRUE(is_valid(good)) << good;
  }
  for (const std::string_view bad :
       {"\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", "\xE2\x82", "a\xFF"}) {
    EXPECT_FALSE(is_valid(bad)) << bad;
  }
}

TEST(Utf8, EncodesAndRemovesWholeCharacters) {
  std::string text = "a";
  for (const char32_t cp : {U'\u00E9', U'\u20AC', U'\U0001F600'}) append(text, cp);
  EXPECT_EQ(text, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  for (const std::string_view left : {"a\xC3\xA9\xE2\x82\xAC", "a\xC3\xA9", "a", ""}) {
    pop_back(text);
    EXPECT_EQ(text, left);
  }
  pop_back(text);
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace tarvex::utf8
