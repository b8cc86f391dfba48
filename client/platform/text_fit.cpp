#include "client/platform/text_fit.hpp"

#include <algorithm>

#include "core/notation/utf8.hpp"

namespace tarvex::platform {
namespace {

// No glyph a reader can see is narrower than this share of the size (DejaVu's narrowest, the
// apostrophe and "i", are above a quarter em); it bounds how much of a text can fit.
constexpr float kNarrowestGlyph = 0.25f;

struct Glyph {
  std::size_t begin = 0;  // byte range in the text
  std::size_t end = 0;
  float width = 0.0f;
  bool blank = false;  // a place to break: spaces and control characters
};

// Where the last whole UTF-8 character of `s` starts.
std::size_t last_character(std::string_view s) {
  std::size_t i = s.empty() ? 0 : s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

void trim_blanks(std::string& s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
}

// Ends a line with the ellipsis, dropping whole words to make room, or characters when the line
// is a single word; a dropped character's own width is taken off, so a long word costs no more
// than one pass over it.
void ellipsize(const Canvas& canvas, std::string& line, int size, float max_width) {
  const float ellipsis = canvas.measure_text(kEllipsis, size);
  trim_blanks(line);
  if (ellipsis > max_width) {
    line.clear();  // not even the ellipsis fits
    return;
  }
  float width = canvas.measure_text(line, size);
  while (!line.empty() && width + ellipsis > max_width) {
    const std::size_t space = line.find_last_of(' ');
    if (space != std::string::npos && space > 0) {
      line.resize(space);
      trim_blanks(line);
      width = canvas.measure_text(line, size);
    } else {
      const std::size_t last = last_character(line);
      width -= canvas.measure_text(std::string_view(line).substr(last), size);
      line.resize(last);
    }
  }
  // The running width may be off by a rounding; the whole line has the last word.
  while (!line.empty() && canvas.measure_text(line, size) + ellipsis > max_width) {
    line.resize(last_character(line));
  }
  line += kEllipsis;
}

}  // namespace

std::vector<std::string> fit_lines(const Canvas& canvas, std::string_view text, int size,
                                   float max_width, std::size_t max_lines) {
  std::vector<std::string> lines;
  if (max_lines == 0 || !(max_width > 0.0f) || size <= 0) return lines;

  // Decode only what the lines could hold at the narrowest glyph, plus a little.
  const float per_line = max_width / (kNarrowestGlyph * static_cast<float>(size));
  const std::size_t budget =
      max_lines * (static_cast<std::size_t>(std::min(per_line, 4096.0f)) + 2);
  // A text that fits as it is stays exactly as it is, blanks and all.
  if (text.size() <= budget && canvas.measure_text(text, size) <= max_width) {
    lines.emplace_back(text);
    return lines;
  }
  std::vector<Glyph> glyphs;
  std::size_t i = 0;
  while (i < text.size() && glyphs.size() < budget) {
    Glyph g;
    g.begin = i;
    const char32_t c = utf8::next(text, i, utf8::Malformed::WholeSequence);
    g.end = i;
    g.blank = c <= U' ';
    g.width = g.blank ? 0.0f : canvas.measure_text(text.substr(g.begin, g.end - g.begin), size);
    glyphs.push_back(g);
  }
  bool overflow = i < text.size();
  const float space = canvas.measure_text(" ", size);

  std::string line;
  float width = 0.0f;
  std::size_t k = 0;
  const auto finish_line = [&] {
    lines.push_back(std::move(line));
    line.clear();
    width = 0.0f;
  };
  while (k < glyphs.size()) {
    if (glyphs[k].blank) {
      ++k;
      continue;
    }
    std::size_t end = k;
    float word = 0.0f;
    while (end < glyphs.size() && !glyphs[end].blank) word += glyphs[end++].width;
    const float needed = line.empty() ? word : width + space + word;
    if (needed <= max_width) {
      if (!line.empty()) line += ' ';
      line.append(text.substr(glyphs[k].begin, glyphs[end - 1].end - glyphs[k].begin));
      width = needed;
      k = end;
      continue;
    }
    if (!line.empty()) {
      if (lines.size() + 1 == max_lines) {
        overflow = true;
        break;
      }
      finish_line();
      continue;
    }
    // A word wider than a whole line: as many characters as fit (at least one), the rest below.
    std::size_t cut = k;
    while (cut < end && (cut == k || width + glyphs[cut].width <= max_width)) {
      width += glyphs[cut].width;
      ++cut;
    }
    line.append(text.substr(glyphs[k].begin, glyphs[cut - 1].end - glyphs[k].begin));
    k = cut;
    while (k < glyphs.size() && glyphs[k].blank) ++k;
    if (k < glyphs.size()) {
      if (lines.size() + 1 == max_lines) {
        overflow = true;
        break;
      }
      finish_line();
    }
  }
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  // Widths were summed glyph by glyph; the whole line decides, to the last rounding.
  for (std::string& l : lines) {
    while (!l.empty() && canvas.measure_text(l, size) > max_width) l.resize(last_character(l));
  }
  if (overflow) ellipsize(canvas, lines.back(), size, max_width);
  return lines;
}

std::string fit_line(const Canvas& canvas, std::string_view text, int size, float max_width) {
  auto lines = fit_lines(canvas, text, size, max_width, 1);
  return lines.empty() ? std::string() : std::move(lines.front());
}

}  // namespace tarvex::platform
