// Reader for the record notation shared by every data file (maps, weapons, movement).
//
// A type becomes readable by specialising rec::Record (records) or rec::Enum (bare variant
// names); the reading itself is written once, here, for all of them. The reader stops at the
// first error, whose text starts with "line:column: ".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/vec2.hpp"

namespace tarvex::rec {

inline constexpr int kMaxDepth = 128;

enum class Presence { Required, Optional };

template <class Owner, class Member>
struct Field {
  std::string_view name;
  Member Owner::*member;
  Presence presence;
};

template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view name, Member Owner::*member,
                                     Presence presence = Presence::Required) {
  return {name, member, presence};
}

// Specialise with `static constexpr std::string_view name` and `static constexpr auto fields`
// (a tuple of rec::field). Optional fields keep the value the default-constructed record has.
template <class T>
struct Record;

// Specialise with `static constexpr std::array<std::string_view, N> names`, in variant order.
template <class T>
struct Enum;

template <class T>
concept RecordType = requires {
  Record<T>::fields;
  Record<T>::name;
};
template <class T>
concept EnumType = std::is_enum_v<T> && requires {
  Enum<T>::names;
};

template <EnumType E>
constexpr std::string_view name_of(E value) {
  const auto i = static_cast<std::size_t>(value);
  return i < Enum<E>::names.size() ? Enum<E>::names[i] : std::string_view{"?"};
}

// The non-generic half: tokens, comments, positions and error texts.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  // Skips whitespace and comments; false (with an error) on an unclosed block comment.
  bool skip_blank();
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  std::size_t offset() const { return pos_; }

  // Each of these skips blanks first and reports its own error on failure.
  bool expect(char c, std::string_view expected);
  bool eat(char c);  // true and consumed when the next token is c
  bool identifier(std::string_view& out, std::string_view expected);
  bool peek_identifier(std::string_view& out);  // without consuming
  bool real(float& out);
  bool whole(std::uint32_t& out);
  bool text(std::string& out);
  bool boolean(bool& out);
  bool end_of_input();

  bool enter(std::size_t at);  // one level deeper; refuses past kMaxDepth
  void leave() { --depth_; }

  // Reads any well-formed value and throws it away (for fields a record does not have).
  bool skip_value();

  bool fail_at(std::size_t at, std::string_view message);
  bool fail_expected(std::string_view expected);  // "expected X, found Y" at the cursor
  bool unknown_variant(std::size_t at, std::string_view found, const std::string_view* names,
                       std::size_t count);

 private:
  bool number_token(std::string_view& out);
  bool skip_body(char close);
  std::string describe_here() const;

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string error_;
};

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
bool read_value(Cursor& in, T& out);

template <RecordType T>
constexpr std::size_t field_count = std::tuple_size_v<decltype(Record<T>::fields)>;

// Calls f(index, field) for every field of T's record, in declaration order.
template <RecordType T, class F>
void for_each_field(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(I, std::get<I>(Record<T>::fields)), ...);
  }
  (std::make_index_sequence<field_count<T>>{});
}

template <RecordType T>
bool read_record(Cursor& in, T& out) {
  std::string_view type_name;
  if (in.peek_identifier(type_name)) {
    const std::size_t at = in.offset();
    in.identifier(type_name, "");
    if (type_name != Record<T>::name) {
      return in.fail_at(at, std::string("expected record `") + std::string(Record<T>::name) +
                                "`, found `" + std::string(type_name) + "`");
    }
  }
  if (!in.skip_blank()) return false;
  const std::size_t open_at = in.offset();
  if (!in.expect('(', std::string("`(` to open record `") + std::string(Record<T>::name) + "`"))
    return false;
  if (!in.enter(open_at)) return false;

  std::array<bool, field_count<T>> seen{};
  // Fields the record does not have are skipped, but written twice they are still an error.
  std::unordered_set<std::string_view> unknown_seen;
  while (true) {
    if (!in.skip_blank()) return false;
    if (in.eat(')')) break;
    const std::size_t name_at = in.offset();
    std::string_view name;
    if (!in.identifier(name, "a field name or `)`")) return false;
    if (!in.expect(':', "`:` after the field name")) return false;
    bool known = false;
    bool ok = true;
    for_each_field<T>([&](std::size_t index, const auto& f) {
      if (known || f.name != name) return;
      known = true;
      if (seen[index]) {
        ok = in.fail_at(name_at, "duplicate field `" + std::string(name) + "`");
        return;
      }
      seen[index] = true;
      ok = read_value(in, out.*(f.member));
    });
    if (!ok) return false;
    if (!known) {
      if (!unknown_seen.insert(name).second) {
        return in.fail_at(name_at, "duplicate field `" + std::string(name) + "`");
      }
      if (!in.skip_value()) return false;
    }
    if (!in.skip_blank()) return false;
    if (in.eat(')')) break;
    if (!in.expect(',', "`,` or `)` after a field")) return false;
  }
  in.leave();

  std::string missing;
  for_each_field<T>([&](std::size_t index, const auto& f) {
    if (missing.empty() && !seen[index] && f.presence == Presence::Required) missing = f.name;
  });
  if (!missing.empty()) {
    return in.fail_at(in.offset() - 1, "missing field `" + missing + "` in record `" +
                                           std::string(Record<T>::name) + "`");
  }
  return true;
}

template <class T>
bool read_list(Cursor& in, std::vector<T>& out) {
  if (!in.skip_blank()) return false;
  const std::size_t open_at = in.offset();
  if (!in.expect('[', "`[` to open a list")) return false;
  if (!in.enter(open_at)) return false;
  out.clear();
  while (true) {
    if (!in.skip_blank()) return false;
    if (in.eat(']')) break;
    T item{};
    if (!read_value(in, item)) return false;
    out.push_back(std::move(item));
    if (!in.skip_blank()) return false;
    if (in.eat(']')) break;
    if (!in.expect(',', "`,` or `]` in a list")) return false;
  }
  in.leave();
  return true;
}

inline bool read_pair(Cursor& in, Vec2& out) {
  if (!in.skip_blank()) return false;
  const std::size_t open_at = in.offset();
  if (!in.expect('(', "`(` to open a pair")) return false;
  if (!in.enter(open_at)) return false;
  if (!in.real(out.x)) return false;
  if (!in.expect(',', "`,` between the two numbers of a pair")) return false;
  if (!in.real(out.z)) return false;
  if (!in.skip_blank()) return false;
  in.eat(',');
  if (!in.expect(')', "`)` to close a pair")) return false;
  in.leave();
  return true;
}

template <EnumType E>
bool read_enum(Cursor& in, E& out) {
  if (!in.skip_blank()) return false;
  const std::size_t at = in.offset();
  std::string_view name;
  if (!in.identifier(name, "a variant name")) return false;
  const auto& names = Enum<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      out = static_cast<E>(i);
      return true;
    }
  }
  return in.unknown_variant(at, name, names.data(), names.size());
}

template <class T>
bool read_value(Cursor& in, T& out) {
  if constexpr (std::is_same_v<T, float>) {
    return in.real(out);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return in.whole(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return in.boolean(out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return in.text(out);
  } else if constexpr (std::is_same_v<T, Vec2>) {
    return read_pair(in, out);
  } else if constexpr (EnumType<T>) {
    return read_enum(in, out);
  } else if constexpr (IsVector<T>::value) {
    return read_list(in, out);
  } else {
    static_assert(RecordType<T>, "no reader for this type");
    return read_record(in, out);
  }
}

}  // namespace detail

// Reads a whole text holding exactly one T; the error text starts with "line:column: ".
template <RecordType T>
std::expected<T, std::string> read(std::string_view text) {
  Cursor in(text);
  T value{};
  if (!detail::read_value(in, value) || !in.end_of_input()) {
    return std::unexpected(in.error());
  }
  return value;
}

}  // namespace tarvex::rec
