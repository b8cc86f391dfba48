// The JSON layer: how reals and strings are written, and what the strict parser refuses.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/net/json.hpp"
#include "core/rng.hpp"

namespace tarvex::net::json {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string real_text(float v) {
  std::string out;
  write_real(out, v);
  return out;
}

std::string real_text(double v) {
  std::string out;
  write_real(out, v);
  return out;
}

TEST(JsonReal, ShortestFormWithFractionOrExponent) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.5f, "0.5"},
      {-1.0f, "-1.0"},
      {12.25f, "12.25"},
      {0.1f, "0.1"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {3.0e-5f, "0.00003"},
      {1.0e-6f, "1e-6"},
      {1.5e-7f, "1.5e-7"},
      {100000.0f, "100000.0"},
      {16777216.0f, "16777216.0"},
      {1.0e16f, "1e16"},
      {1.0e20f, "1e20"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(real_text(c.value), c.text) << c.text;
  EXPECT_EQ(real_text(0.1), "0.1");
  EXPECT_EQ(real_text(12.5), "12.5");
  EXPECT_EQ(real_text(1234.0), "1234.0");
  EXPECT_EQ(real_text(std::numeric_limits<double>::quiet_NaN()), "null");
}

TEST(JsonReal, EveryWrittenRealReadsBackExactly) {
  Rng rng(7);
  for (int i = 0; i < 20000; ++i) {
    const auto f = std::bit_cast<float>(rng.next_u32());
    if (!std::isfinite(f)) continue;
    const std::string text = real_text(f);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(std::strtof(text.c_str(), nullptr)),
              std::bit_cast<std::uint32_t>(f))
        << text;
    // Valid JSON numbers (no "+", no leading dot) that the parser takes as they stand.
    ASSERT_TRUE(parse(text, 4).has_value()) << text;
  }
  for (int i = 0; i < 2000; ++i) {
    const auto d = std::bit_cast<double>((std::uint64_t{rng.next_u32()} << 32) | rng.next_u32());
    if (!std::isfinite(d)) continue;
    const std::string text = real_text(d);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
  }
}

TEST(JsonString, StandardEscapesAndUtf8Check) {
  std::string out;
  EXPECT_TRUE(write_string(out, "a\"b\\c\n\t\r\b\f\x01\x1f\x7f/é€😀"));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\r\\b\\f\\u0001\\u001f\x7f/é€😀\"");
  for (const char* bad : {"\xff", "\xc0\x80", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "abc\xc3", "\x80"}) {
    std::string ignored;
    EXPECT_FALSE(write_string(ignored, bad)) << bad;
  }
}

TEST(JsonParse, BuildsTreeInDocumentOrder) {
  const auto tree = parse(R"({"a":[1,-2,2.5,"x",null,true],"b":{"c":{}}})", 16);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  const std::uint32_t a = tree->first_child(0);
  EXPECT_EQ(tree->key(a), "a");
  EXPECT_EQ(tree->at(a).count, 6u);
  const std::uint32_t b = tree->next_sibling(a);
  EXPECT_EQ(tree->key(b), "b");
  EXPECT_EQ(tree->path(tree->first_child(b)), "b.c");
  std::uint32_t item = tree->first_child(a);
  for (const char* want : {"1", "-2", "2.5", "the string \"x\"", "null", "true"}) {
    EXPECT_EQ(tree->describe(item), want);
    item = tree->next_sibling(item);
  }
  EXPECT_EQ(tree->path(tree->first_child(a) + 3), "a[3]");
  EXPECT_EQ(tree->next_sibling(b), tree->at(0).end);
}

TEST(JsonParse, RefusesDuplicatesDepthAndBadText) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"a":1,"a":2})", "duplicate key \"a\""},
      {R"({"x":[{"k":{},"j":1,"k":[]}]})", "duplicate key \"k\" in x[0]"},
      {R"({"a":1} x)", "parse error at line 1, column 9"},
      {R"({"a":)", "parse error at line 1, column 6"},
      {"", "parse error at line 1, column 1"},
      {"[1e999]", "number overflow parsing '1e999'"},
      {"\"\xff\"", "parse error"},
  };
  for (const auto& c : cases) {
    const auto tree = parse(c.text, 16);
    ASSERT_FALSE(tree.has_value()) << c.text;
    EXPECT_THAT(tree.error(), StartsWith(c.error)) << c.text;
    EXPECT_EQ(tree.error().find('\n'), std::string::npos);
  }
  // Keys are the sender's: an odd one is quoted in a path so the error keeps to one line.
  const auto odd = parse("{\"a\\nb\":{\"x\":1,\"x\":2}}", 16);
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error(), R"(duplicate key "x" in ["a\nb"])");
  EXPECT_EQ(quote(std::string(39, 'a') + "\xc3\xa9z"), "\"" + std::string(39, 'a') + "...\"");

  // A raw line break inside a string is reported without breaking the error's line.
  const auto broken = parse("{\"a\":\"x\ny\"}", 16);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().find('\n'), std::string::npos) << broken.error();

  EXPECT_TRUE(parse(std::string(16, '[') + std::string(16, ']'), 16).has_value());
  const auto deep = parse(std::string(17, '[') + std::string(17, ']'), 16);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "nested deeper than 16 levels");
  // Far deeper than any stack could take when parsed recursively.
  const auto abyss = parse(std::string(1'000'000, '['), 128);
  ASSERT_FALSE(abyss.has_value());
  EXPECT_EQ(abyss.error(), "nested deeper than 128 levels");
}

TEST(JsonParse, FindsDuplicatesAmongManyKeys) {
  std::string text = "{";
  for (int i = 0; i < 200; ++i) text += "\"k" + std::to_string(i) + "\":0,";
  const auto fine = parse(text + "\"last\":1}", 4);
  ASSERT_TRUE(fine.has_value()) << fine.error();
  EXPECT_EQ(fine->at(0).count, 201u);
  for (const char* again : {"k0", "k31", "k32", "k199"}) {
    const auto dup = parse(text + "\"" + again + "\":1}", 4);
    ASSERT_FALSE(dup.has_value()) << again;
    EXPECT_THAT(dup.error(), HasSubstr(again));
  }
}

}  // namespace
}  // namespace tarvex::net::json
