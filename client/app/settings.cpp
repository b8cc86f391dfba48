#include "client/app/settings.hpp"

#include <array>
#include <cstddef>
#include <vector>

#include <fmt/format.h>

#include "core/notation/rec.hpp"

namespace tarvex::settings {

using platform::FrameCap;
using platform::WindowMode;

namespace {

constexpr std::array<FrameCap, 5> kCaps = {FrameCap::Display, FrameCap::Fps60, FrameCap::Fps120,
                                           FrameCap::Fps144, FrameCap::Unlimited};
constexpr std::array<WindowMode, 2> kModes = {WindowMode::Windowed, WindowMode::Fullscreen};

// One field as the first pass found it: its name and where its value's text lies.
struct Field {
  std::string_view name;
  std::string_view value;
};

// The record's shape alone, each value only skipped: an error here is the whole file's.
std::expected<std::vector<Field>, std::string> fields_of(std::string_view text) {
  rec::Cursor in(text);
  std::vector<Field> fields;
  const auto failed = [&] { return std::unexpected(in.error()); };
  if (!in.skip_blank()) return failed();
  const std::size_t open_at = in.offset();
  if (!in.expect('(', "`(` to open the settings")) return failed();
  if (!in.enter(open_at)) return failed();
  while (true) {
    if (!in.skip_blank()) return failed();
    if (in.eat(')')) break;
    const std::size_t name_at = in.offset();
    std::string_view name;
    if (!in.identifier(name, "a setting's name or `)`")) return failed();
    if (!in.expect(':', "`:` after the setting's name")) return failed();
    for (const Field& f : fields) {
      if (f.name == name) {
        in.fail_at(name_at, fmt::format("`{}` is set twice", name));
        return failed();
      }
    }
    if (!in.skip_blank()) return failed();
    const std::size_t value_at = in.offset();
    if (!in.skip_value()) return failed();
    fields.push_back({name, text.substr(value_at, in.offset() - value_at)});
    if (!in.skip_blank()) return failed();
    if (in.eat(')')) break;
    if (!in.expect(',', "`,` or `)` after a setting")) return failed();
  }
  in.leave();
  if (!in.end_of_input()) return failed();
  return fields;
}

// Each reader takes a value's own text and says what is wrong with it, if anything.
using Problem = std::optional<std::string>;

Problem read_volume(std::string_view value, std::uint32_t& out) {
  rec::Cursor in(value);
  std::uint32_t n = 0;
  if (!in.whole(n) || !in.end_of_input() || n > kMostVolume) {
    return fmt::format("{} is not a volume from 0 to {}", value, kMostVolume);
  }
  out = n;
  return std::nullopt;
}

Problem read_mute(std::string_view value, bool& out) {
  rec::Cursor in(value);
  bool b = false;
  if (!in.boolean(b) || !in.end_of_input()) return fmt::format("{} is not true or false", value);
  out = b;
  return std::nullopt;
}

template <class E, std::size_t N>
Problem read_named(std::string_view value, const std::array<E, N>& all, std::string_view (*name)(E),
                   std::string_view what, E& out) {
  rec::Cursor in(value);
  std::string_view word;
  std::uint32_t number = 0;
  // A cap may be written as a number (144) or a word (Vsync).
  const bool ok = !value.empty() && value.front() >= '0' && value.front() <= '9'
                      ? in.whole(number)
                      : in.identifier(word, "");
  if (ok && in.end_of_input()) {
    const std::string text = word.empty() ? fmt::format("{}", number) : std::string(word);
    for (const E e : all) {
      if (name(e) == text) {
        out = e;
        return std::nullopt;
      }
    }
  }
  std::string names;
  for (const E e : all) names += fmt::format("{}{}", names.empty() ? "" : ", ", name(e));
  return fmt::format("{} is not a {} ({})", value, what, names);
}

Problem read_control(std::string_view value, platform::Control& out) {
  rec::Cursor in(value);
  std::string name;
  if (!in.text(name) || !in.end_of_input()) {
    return fmt::format("{} is not a key's name in double quotes", value);
  }
  const auto control = platform::control_named(name);
  if (!control) return fmt::format("no key is named {}", value);
  out = *control;
  return std::nullopt;
}

Problem read_field(const Field& f, Settings& s) {
  if (f.name == "master_volume") return read_volume(f.value, s.master_volume);
  if (f.name == "effects_volume") return read_volume(f.value, s.effects_volume);
  if (f.name == "mute") return read_mute(f.value, s.mute);
  if (f.name == "window") return read_named(f.value, kModes, &mode_name, "window mode", s.window);
  if (f.name == "frame_cap") return read_named(f.value, kCaps, &cap_name, "frame cap", s.frame_cap);
  for (const Action a : kActions) {
    if (f.name == file_name(a)) return read_control(f.value, s.keys[a]);
  }
  return fmt::format("there is no setting `{}`", f.name);
}

// A key's name as a text of the notation: `"` and `\` are escaped ("\\" is the backslash key).
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string_view cap_name(FrameCap cap) {
  constexpr std::array<std::string_view, kCaps.size()> names = {"Vsync", "60", "120", "144",
                                                                "Unlimited"};
  const auto i = static_cast<std::size_t>(cap);
  return i < names.size() ? names[i] : "?";
}

std::string_view mode_name(WindowMode mode) {
  return mode == WindowMode::Fullscreen ? "Fullscreen" : "Windowed";
}

Read read(std::string_view text) {
  auto fields = fields_of(text);
  if (!fields) return {Settings{}, fmt::format("{}; every setting is the default", fields.error())};
  Read result;
  std::string problems;
  for (const Field& f : *fields) {
    // A bad value leaves its setting at the default; the rest of the record still counts.
    Settings tried = result.settings;
    if (auto problem = read_field(f, tried)) {
      problems += fmt::format("{}{}: {}", problems.empty() ? "" : "; ", f.name, *problem);
    } else {
      result.settings = tried;
    }
  }
  if (!problems.empty()) result.problem = fmt::format("{}; those are the default", problems);
  return result;
}

std::string write(const Settings& s) {
  const Settings defaults;
  std::vector<std::string> lines;
  if (s.master_volume != defaults.master_volume) {
    lines.push_back(fmt::format("master_volume: {}", s.master_volume));
  }
  if (s.effects_volume != defaults.effects_volume) {
    lines.push_back(fmt::format("effects_volume: {}", s.effects_volume));
  }
  if (s.mute != defaults.mute) lines.push_back(fmt::format("mute: {}", s.mute));
  if (s.window != defaults.window) lines.push_back(fmt::format("window: {}", mode_name(s.window)));
  if (s.frame_cap != defaults.frame_cap) {
    lines.push_back(fmt::format("frame_cap: {}", cap_name(s.frame_cap)));
  }
  for (const Action a : kActions) {
    if (s.keys[a] == defaults.keys[a]) continue;
    lines.push_back(
        fmt::format("{}: {}", file_name(a), quoted(platform::position_name(s.keys[a]))));
  }
  std::string text =
      "// Tarvex's settings, as the game's settings screen keeps them: only what differs from\n"
      "// the defaults. Keys are named by their place on a US keyboard, whatever the layout.\n(";
  for (const std::string& line : lines) text += fmt::format("\n  {},", line);
  text += lines.empty() ? ")\n" : "\n)\n";
  return text;
}

}  // namespace tarvex::settings
