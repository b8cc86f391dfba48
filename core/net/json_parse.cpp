// Parsing JSON text into the flat tree, refusing duplicate keys and excessive depth on the spot.
#include "core/net/json.hpp"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/notation/utf8.hpp"

namespace tarvex::net::json {

std::string quote(std::string_view text) {
  constexpr std::size_t kLimit = 40;
  std::size_t keep = std::min(text.size(), kLimit);
  // Cut between characters, not inside one.
  while (keep > 0 && keep < text.size() && utf8::is_continuation(text[keep])) {
    --keep;
  }
  std::string out;
  write_string(out, text.substr(0, keep));
  if (keep < text.size()) out.insert(out.size() - 1, "...");
  return out;
}

namespace {

bool plain_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool word =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return false;
  }
  return true;
}

}  // namespace

std::string Tree::path(std::uint32_t i) const {
  std::vector<std::string> parts;
  for (; i != 0 && i < nodes_.size(); i = nodes_[i].parent) {
    const std::uint32_t parent = nodes_[i].parent;
    if (nodes_[parent].kind == Kind::Object) {
      // Keys come from the sender: odd ones are quoted so the text stays on one line.
      parts.push_back(plain_key(key(i)) ? fmt::format(".{}", key(i))
                                        : fmt::format("[{}]", quote(key(i))));
    } else {
      std::size_t index = 0;
      for (std::uint32_t c = first_child(parent); c != i; c = next_sibling(c)) ++index;
      parts.push_back(fmt::format("[{}]", index));
    }
  }
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += *it;
  if (!out.empty() && out.front() == '.') out.erase(0, 1);
  return out;
}

std::string Tree::describe(std::uint32_t i) const {
  const Node& n = nodes_[i];
  switch (n.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return n.boolean ? "true" : "false";
    case Kind::Negative:
      return n.number.negative == 0 ? "-0" : fmt::format("{}", n.number.negative);
    case Kind::Unsigned:
      return fmt::format("{}", n.number.whole);
    case Kind::Float: {
      std::string out;
      write_real(out, n.number.real);
      return out;
    }
    case Kind::String:
      return fmt::format("the string {}", quote(text(i)));
    case Kind::Array:
      return "an array";
    case Kind::Object:
      return "an object";
  }
  return "a value";
}

namespace {

// The parser's own text without its "[json.exception.parse_error.101] " tag, on one line.
std::string reader_error(const nlohmann::json::exception& e) {
  std::string error = e.what();
  if (!error.empty() && error.front() == '[') {
    const auto close = error.find("] ");
    if (close != std::string::npos) error.erase(0, close + 2);
  }
  for (char& c : error) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return error;
}

}  // namespace

// Receives nlohmann's parse events and appends nodes; refuses depth and duplicate keys on the
// spot, so the parse stops at the first fault.
class Builder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  Builder(Tree& tree, std::size_t max_depth, std::size_t text_size)
      : tree_(tree), max_depth_(max_depth) {
    tree_.nodes_.reserve(text_size / 6 + 4);
    tree_.chars_.reserve(text_size / 2 + 16);
  }

  std::string error;

  bool null() { return add(Kind::Null) != kNoNode; }
  bool boolean(bool value) {
    const std::uint32_t i = add(Kind::Bool);
    tree_.nodes_[i].boolean = value;
    return true;
  }
  bool number_integer(number_integer_t value) {
    // The parser hands non-negative integers to number_unsigned; "-0" comes here as 0 and stays
    // negative, since an unsigned field is written without a sign.
    tree_.nodes_[add(Kind::Negative)].number.negative = value;
    return true;
  }
  bool number_unsigned(number_unsigned_t value) {
    tree_.nodes_[add(Kind::Unsigned)].number.whole = value;
    return true;
  }
  bool number_float(number_float_t value, const string_t&) {
    tree_.nodes_[add(Kind::Float)].number.real = value;
    return true;
  }
  bool string(string_t& value) {
    const std::uint32_t i = add(Kind::String);
    Node& n = tree_.nodes_[i];
    n.text_offset = static_cast<std::uint32_t>(tree_.chars_.size());
    n.text_size = static_cast<std::uint32_t>(value.size());
    tree_.chars_ += value;
    return true;
  }
  bool binary(binary_t&) {
    error = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    Frame& frame = stack_.back();
    const auto& nodes = tree_.nodes_;
    const std::uint32_t count = nodes[frame.node].count;
    bool duplicate = false;
    if (frame.keys) {
      duplicate = !frame.keys->insert(name).second;
    } else {
      for (std::uint32_t c = frame.node + 1; c < nodes.size(); c = nodes[c].end) {
        if (tree_.key(c) == name) {
          duplicate = true;
          break;
        }
      }
      // Past a few dozen keys the scan would go quadratic; switch to a set.
      if (!duplicate && count >= kScanLimit) {
        frame.keys = std::make_unique<std::unordered_set<std::string>>();
        for (std::uint32_t c = frame.node + 1; c < nodes.size(); c = nodes[c].end) {
          frame.keys->emplace(tree_.key(c));
        }
        frame.keys->insert(name);
      }
    }
    if (duplicate) {
      const std::string where = tree_.path(frame.node);
      error = fmt::format("duplicate key {}{}{}", quote(name), where.empty() ? "" : " in ", where);
      return false;
    }
    key_offset_ = static_cast<std::uint32_t>(tree_.chars_.size());
    key_size_ = static_cast<std::uint32_t>(name.size());
    tree_.chars_ += name;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
    error = reader_error(e);
    return false;
  }

 private:
  static constexpr std::uint32_t kScanLimit = 32;

  struct Frame {
    std::uint32_t node;
    std::unique_ptr<std::unordered_set<std::string>> keys;
  };

  std::uint32_t add(Kind kind) {
    auto& nodes = tree_.nodes_;
    const auto i = static_cast<std::uint32_t>(nodes.size());
    Node& n = nodes.emplace_back();
    n.kind = kind;
    n.end = i + 1;
    if (!stack_.empty()) {
      const std::uint32_t parent = stack_.back().node;
      n.parent = parent;
      ++nodes[parent].count;
      if (nodes[parent].kind == Kind::Object) {
        n.key_offset = key_offset_;
        n.key_size = key_size_;
      }
    }
    return i;
  }

  bool open(Kind kind) {
    if (stack_.size() >= max_depth_) {
      error = fmt::format("nested deeper than {} levels", max_depth_);
      return false;
    }
    stack_.push_back(Frame{add(kind), nullptr});
    return true;
  }

  bool close() {
    tree_.nodes_[stack_.back().node].end = static_cast<std::uint32_t>(tree_.nodes_.size());
    stack_.pop_back();
    return true;
  }

  Tree& tree_;
  std::size_t max_depth_;
  std::vector<Frame> stack_;
  std::uint32_t key_offset_ = 0;
  std::uint32_t key_size_ = 0;
};

std::expected<Tree, std::string> parse(std::string_view text, std::size_t max_depth) {
  // Offsets are 32-bit; a frame this large is no protocol message.
  if (text.size() >= kNoNode / 2) return std::unexpected("message too large");
  Tree tree;
  Builder builder(tree, max_depth, text.size());
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder);
  } catch (const nlohmann::json::exception& e) {
    builder.error = reader_error(e);
    ok = false;
  }
  if (!ok) return std::unexpected(builder.error.empty() ? "invalid JSON" : builder.error);
  return tree;
}

}  // namespace tarvex::net::json
