// Fitting outside texts into the room a screen gives them, measured with the real font.
#include "client/platform/text_fit.hpp"
#include "client/platform/recording_canvas.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tarvex::platform {
namespace {

using ::testing::EndsWith;

std::vector<std::string> words_of(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string without_ellipsis(std::string line) {
  if (line.ends_with(kEllipsis)) line.resize(line.size() - kEllipsis.size());
  return line;
}

class TextFit : public ::testing::Test {
 protected:
  RecordingCanvas canvas{{800, 600}};
  float width(std::string_view s, int size = 26) const { return canvas.measure_text(s, size); }
};

TEST_F(TextFit, WrapsAtWordsAndKeepsEveryWordWhole) {
  const std::string text =
      "could not reach the server (Failed to connect to 127.0.0.1 port 46785 after 0 ms: "
      "Couldn't connect to server)";
  const auto lines = fit_lines(canvas, text, 26, 300.0f, 10);
  ASSERT_GT(lines.size(), 1u);
  std::vector<std::string> words;
  for (const auto& line : lines) {
    EXPECT_LE(width(line), 300.0f) << line;
    EXPECT_FALSE(line.ends_with(kEllipsis));
    for (auto& w : words_of(line)) words.push_back(w);
  }
  EXPECT_EQ(words, words_of(text));  // nothing lost, nothing cut inside a word
  // A text that fits stays exactly as it is; one that does not breaks at any run of blanks.
  EXPECT_THAT(fit_lines(canvas, "2 v 2   Share the code", 26, 500.0f, 3),
              ::testing::ElementsAre("2 v 2   Share the code"));
  EXPECT_THAT(fit_lines(canvas, "cannot  reach\nthe server", 26, 200.0f, 3),
              ::testing::ElementsAre("cannot reach", "the server"));
}

TEST_F(TextFit, TooMuchEndsInAnEllipsisWithinTheWidth) {
  struct Case {
    std::string text;
    float max_width;
    std::size_t max_lines;
  };
  const Case cases[] = {
      {std::string(40, 'w') + " and more words after it", 200.0f, 2},  // a word wider than a line
      {"one two three four five six seven eight nine ten eleven twelve", 150.0f, 2},
      {std::string(100000, 'n'), 300.0f, 1},  // a huge name
      {std::string(100000, ' ') + "x", 300.0f, 1},
  };
  for (const Case& c : cases) {
    const auto lines = fit_lines(canvas, c.text, 26, c.max_width, c.max_lines);
    ASSERT_FALSE(lines.empty()) << c.text.substr(0, 40);
    EXPECT_LE(lines.size(), c.max_lines);
    for (const auto& line : lines) EXPECT_LE(width(line), c.max_width) << line;
    if (c.text.back() != 'x') {
      EXPECT_THAT(lines.back(), EndsWith(kEllipsis)) << c.text.substr(0, 40);
    }
  }
  // Cutting a line short drops whole words when it holds several.
  const auto cut =
      fit_lines(canvas, "alpha beta gamma delta epsilon zeta eta theta", 26, 260.0f, 1);
  ASSERT_EQ(cut.size(), 1u);
  for (const auto& w : words_of(without_ellipsis(cut[0]))) {
    EXPECT_THAT(words_of("alpha beta gamma delta epsilon zeta eta theta"), ::testing::Contains(w));
  }
}

TEST_F(TextFit, NoRoomGivesNothingAndBrokenUtf8StaysWhole) {
  EXPECT_TRUE(fit_lines(canvas, "text", 26, 0.0f, 3).empty());
  EXPECT_TRUE(fit_lines(canvas, "text", 26, 100.0f, 0).empty());
  EXPECT_EQ(fit_line(canvas, "text", 26, 2.0f), "");  // not even the ellipsis fits
  // Cut between characters, never inside one.
  const std::string e_acute = "\xc3\xa9";
  std::string name;
  for (int i = 0; i < 200; ++i) name += e_acute;
  const std::string fitted = without_ellipsis(fit_line(canvas, name, 26, 120.0f));
  EXPECT_EQ(fitted.size() % 2, 0u);
  EXPECT_EQ(fitted, name.substr(0, fitted.size()));
}

}  // namespace
}  // namespace tarvex::platform
