// The JSON layer under the protocol messages: a small direct writer (so 32-bit reals come out
// in their own shortest form, not as widened doubles) and a strict reader that turns text into
// a flat tree, refusing duplicate keys and excessive nesting while it parses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/notation/real_text.hpp"
#include "core/vec2.hpp"

namespace tarvex::net::json {

// Reals in their shortest form (see real_text), "null" when not finite.
inline void write_real(std::string& out, float value) {
  real_text::append(out, value);
}
inline void write_real(std::string& out, double value) {
  real_text::append(out, value);
}

// Appends `text` quoted with standard JSON escaping; false when it is not valid UTF-8 (the
// bytes are still written, so the caller must discard the output).
bool write_string(std::string& out, std::string_view text);

// A string quoted for an error text: escaped onto one line and cut to a few dozen bytes.
std::string quote(std::string_view text);

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void raw(std::string_view text) { out_ += text; }
  void real(float value) { write_real(out_, value); }
  void real(double value) { write_real(out_, value); }
  void whole(std::uint64_t value);
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void vec(Vec2 v);
  void string(std::string_view text);

  // The first string that was not valid UTF-8, if any.
  bool failed() const { return failed_; }
  std::string error() const;

 private:
  std::string& out_;
  bool failed_ = false;
};

enum class Kind : std::uint8_t { Null, Bool, Negative, Unsigned, Float, String, Array, Object };

inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

struct Node {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint32_t end = 0;  // one past the last node of this subtree
  std::uint32_t parent = kNoNode;
  std::uint32_t count = 0;       // children of an array or object
  std::uint32_t key_offset = 0;  // the key under which it sits in an object
  std::uint32_t key_size = 0;
  std::uint32_t text_offset = 0;  // a string's value
  std::uint32_t text_size = 0;
  union {
    std::int64_t negative;
    std::uint64_t whole;
    double real;
  } number{.whole = 0};
};

// A parsed JSON value in document order: node 0 is the root, a node's children follow it, and
// each child's `end` is the index of its next sibling.
class Tree {
 public:
  const Node& at(std::uint32_t i) const { return nodes_[i]; }
  std::uint32_t first_child(std::uint32_t i) const { return i + 1; }
  std::uint32_t next_sibling(std::uint32_t i) const { return nodes_[i].end; }
  std::string_view key(std::uint32_t i) const {
    return {chars_.data() + nodes_[i].key_offset, nodes_[i].key_size};
  }
  std::string_view text(std::uint32_t i) const {
    return {chars_.data() + nodes_[i].text_offset, nodes_[i].text_size};
  }
  // Where a node sits, for error texts: "players[2].kills"; empty for the root.
  std::string path(std::uint32_t i) const;
  // A short one-line description of a value: "-1", "\"Green\"", "an object".
  std::string describe(std::uint32_t i) const;

 private:
  friend class Builder;
  std::vector<Node> nodes_;
  std::string chars_;
};

// Parses one whole JSON text (trailing non-blank text is an error). The error is the parser's
// own one-line text, or names the duplicate key or the excessive depth.
std::expected<Tree, std::string> parse(std::string_view text, std::size_t max_depth);

}  // namespace tarvex::net::json
