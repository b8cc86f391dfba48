// The record notation through a small record made for the tests, so every rule is checked
// independently of the game's own data types.
#include <cmath>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/notation/rec.hpp"

namespace tarvex {
namespace {

enum class Shape { Round, Square };

struct Inner {
  float value = 0.0f;
};

struct Sample {
  std::string label;
  float real = 0.0f;
  std::uint32_t count = 7;
  bool flag = false;
  Shape shape = Shape::Round;
  Vec2 at;
  std::vector<Inner> inner;
};

}  // namespace

namespace rec {
template <>
struct Enum<Shape> {
  static constexpr std::array<std::string_view, 2> names = {"Round", "Square"};
};
template <>
struct Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::tuple{field("value", &Inner::value)};
};
template <>
struct Record<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = std::tuple{
      field("label", &Sample::label),
      field("real", &Sample::real, Presence::Optional),
      field("count", &Sample::count, Presence::Optional),
      field("flag", &Sample::flag, Presence::Optional),
      field("shape", &Sample::shape, Presence::Optional),
      field("at", &Sample::at, Presence::Optional),
      field("inner", &Sample::inner, Presence::Optional),
  };
};
}  // namespace rec

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::expected<Sample, std::string> read(std::string_view text) {
  return rec::read<Sample>(text);
}

TEST(RecordNotation, ReadsEveryKindOfValueWithCommentsAndTrailingCommas) {
  const auto s = read(R"(
    // a line comment
    Sample( /* block /* nested */ still comment */
      label: "a \"quoted\" \\ text \u{e9}",
      real: -2.5e1,
      count: 4294967295,
      flag: true,
      shape: Square,
      at: (30, -0.055),
      inner: [(value: 1), Inner(value: inf),],
    ))");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->label, "a \"quoted\" \\ text \xC3\xA9");
  EXPECT_EQ(s->real, -25.0f);
  EXPECT_EQ(s->count, 4294967295u);
  EXPECT_TRUE(s->flag);
  EXPECT_EQ(s->shape, Shape::Square);
  EXPECT_EQ(s->at, (Vec2{30.0f, -0.055f}));
  ASSERT_EQ(s->inner.size(), 2u);
  EXPECT_EQ(s->inner[0].value, 1.0f);
  EXPECT_TRUE(std::isinf(s->inner[1].value));
}

TEST(RecordNotation, OptionalFieldsKeepTheirDefaultsAndUnknownFieldsAreSkipped) {
  const auto s = read(R"((label: "x", author: Person(name: "A", tags: ["b", {k: 1}], n: -inf),
                          also: (1, (2, [])), shape: Round))");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->count, 7u);
  EXPECT_FALSE(s->flag);
  EXPECT_TRUE(s->inner.empty());
}

TEST(RecordNotation, RealLiterals) {
  struct Case {
    const char* literal;
    float expected;
  };
  for (const Case c :
       {Case{"30", 30.0f}, Case{"0.055", 0.055f}, Case{"1e3", 1000.0f}, Case{"-1E-2", -0.01f},
        Case{"-0", -0.0f}, Case{"1e60", INFINITY}, Case{"-inf", -INFINITY}, Case{"1e-60", 0.0f}}) {
    const auto s = read(std::string("(label: \"\", real: ") + c.literal + ")");
    ASSERT_TRUE(s.has_value()) << c.literal << ": " << s.error();
    EXPECT_EQ(s->real, c.expected) << c.literal;
  }
  const auto nan = read(R"((label: "", real: NaN))");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(nan->real));
}

TEST(RecordNotation, ErrorsNameThePlaceAndWhatWasExpectedOrFound) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"(label: \"x\", count: 1.5)",
       "1:21: expected a whole number from 0 to 4294967295, found `1.5`"},
      {"(label: \"x\", count: -1)", "1:21: expected a whole number from 0 to 4294967295"},
      {"(label: \"x\", count: 4294967296)", "1:21: expected a whole number"},
      {"(label: \"x\", real: nan)", "1:20: expected a number, found `nan`"},
      {"(label: \"x\",\n label: \"y\")", "2:2: duplicate field `label`"},
      {"(label: \"x\", note: 1, note: 2)", "1:23: duplicate field `note`"},
      {"(count: 1)", "1:10: missing field `label` in record `Sample`"},
      {"(label: \"x\", shape: Oval)",
       "1:21: unknown variant `Oval`, expected one of `Round`, `Square`"},
      {"Other(label: \"x\")", "1:1: expected record `Sample`, found `Other`"},
      {"(label: \"x\", inner: [Sample(value: 1)])",
       "1:22: expected record `Inner`, found `Sample`"},
      {"(label: \"x\") (", "1:14: expected the end of the text after the value, found `(`"},
      {"(label: \"x\") /* open", "1:14: unclosed block comment"},
      {"(label: \"x\", flag: yes)", "1:20: expected `true` or `false`, found `yes`"},
      {"(label: \"x\" count: 1)", "1:13: expected `,` or `)` after a field, found `count`"},
      {"(label: \"x\", at: (1 2))",
       "1:21: expected `,` between the two numbers of a pair, found `2`"},
      {"(label: \"bad \\q\")", "1:14: unknown escape `\\q` in a text"},
      {"(label: \"open)", "1:9: unclosed text"},
      {"(label: \"x\", extra: [1, ,])", "1:25: expected a value, found `,`"},
      {"", "1:1: expected `(` to open record `Sample`, found the end of the text"},
  };
  for (const Case& c : cases) {
    const auto s = read(c.text);
    ASSERT_FALSE(s.has_value()) << c.text;
    EXPECT_THAT(s.error(), StartsWith(c.error)) << c.text;
    EXPECT_EQ(s.error().find('\n'), std::string::npos) << c.text;
  }
}

TEST(RecordNotation, ColumnsCountCharactersNotBytes) {
  const auto s = read("(label: \"\xC3\xA9\xC3\xA9\", oops)");
  ASSERT_FALSE(s.has_value());
  EXPECT_THAT(s.error(), StartsWith("1:19: expected `:` after the field name, found `)`"));
}

TEST(RecordNotation, NestingIsLimitedTo128Levels) {
  // The record itself is the first level; an unknown field nests lists below it.
  auto nested = [](int lists) {
    return "(label: \"x\", deep: " + std::string(static_cast<std::size_t>(lists), '[') +
           std::string(static_cast<std::size_t>(lists), ']') + ")";
  };
  EXPECT_TRUE(read(nested(127)).has_value());
  const auto too_deep = read(nested(128));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_THAT(too_deep.error(), HasSubstr("nest deeper than 128 levels"));
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(read(nested(100000)).has_value());
}

}  // namespace
}  // namespace tarvex
