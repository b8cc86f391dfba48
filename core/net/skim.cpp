// Reading a snapshot that a newer one already supersedes. Its players and bullets will never be
// drawn, and in a large snapshot they are nearly all of the text, so they are stepped over with
// a plain scan instead of being parsed; everything else goes through the one strict reader.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/protocol.hpp"

namespace tarvex::net {
namespace {

constexpr std::size_t kBad = std::string_view::npos;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

// One past the closing quote of the string that opens at t[i].
std::size_t skip_string(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return kBad;
}

// One past the value that starts at t[i]. Brackets are counted, not matched, and scalars are
// not checked: a value stepped over is never used, and the text around it is read strictly.
std::size_t skip_value(std::string_view t, std::size_t i) {
  if (i >= t.size()) return kBad;
  if (t[i] == '"') return skip_string(t, i);
  if (t[i] == '{' || t[i] == '[') {
    std::size_t depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        i = skip_string(t, i);
        if (i == kBad) return kBad;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return kBad;
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !is_space(t[i])) ++i;
  return i;
}

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Where the root object's "players" and "bullets" values lie, when the text is plainly a
// snapshot object; nothing otherwise, and the strict reader then has the last word.
std::optional<std::vector<Span>> state_values(std::string_view t) {
  std::vector<Span> spans;
  bool snapshot = false;
  std::size_t i = skip_space(t, 0);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  i = skip_space(t, i + 1);
  if (i < t.size() && t[i] == '}') return std::nullopt;
  while (true) {
    if (i >= t.size() || t[i] != '"') return std::nullopt;
    const std::size_t key_end = skip_string(t, i);
    if (key_end == kBad) return std::nullopt;
    const std::string_view key = t.substr(i + 1, key_end - i - 2);
    i = skip_space(t, key_end);
    if (i >= t.size() || t[i] != ':') return std::nullopt;
    i = skip_space(t, i + 1);
    const std::size_t value_end = skip_value(t, i);
    if (value_end == kBad || value_end == i) return std::nullopt;
    if (key == "type") snapshot = t.substr(i, value_end - i) == "\"snapshot\"";
    if (key == "players" || key == "bullets") spans.push_back({i, value_end});
    i = skip_space(t, value_end);
    if (i < t.size() && t[i] == ',') {
      i = skip_space(t, i + 1);
      continue;
    }
    if (i < t.size() && t[i] == '}') break;
    return std::nullopt;
  }
  if (skip_space(t, i + 1) != t.size() || !snapshot) return std::nullopt;
  return spans;
}

}  // namespace

std::expected<ServerMessage, std::string> decode_without_states(std::string_view text,
                                                                Version version) {
  const auto spans = state_values(text);
  if (!spans || spans->empty()) return decode_server_message(text, version);
  std::string lean;
  std::size_t from = 0;
  for (const Span& span : *spans) {
    lean.append(text.substr(from, span.begin - from));
    lean += "[]";
    from = span.end;
  }
  lean.append(text.substr(from));
  return decode_server_message(lean, version);
}

}  // namespace tarvex::net
