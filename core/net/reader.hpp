// Internal to the protocol reader: typed reading of values from the parsed tree, walking the
// protocol's tables, with error texts that say where in the message the fault is.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/net/json.hpp"
#include "core/net/protocol.hpp"
#include "core/net/schema.hpp"

namespace tarvex::net::detail {

using json::Kind;

template <std::size_t N>
using Names = std::array<std::string_view, N>;

template <class T>
std::size_t index_of(std::string_view name) {
  const auto& names = Variant<T>::names;
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

template <std::size_t N>
class Fields;

class Reader {
 public:
  Reader(const json::Tree& tree, Version version) : t_(tree), version_(version) {}

  const json::Tree& tree() const { return t_; }
  Version version() const { return version_; }
  std::string error;

  bool fail(std::uint32_t n, std::string_view problem) {
    const std::string path = t_.path(n);
    error = path.empty() ? std::string(problem) : fmt::format("{}: {}", path, problem);
    return false;
  }
  bool fail_type(std::uint32_t n, std::string_view expected) {
    return fail(n, fmt::format("expected {}, found {}", expected, t_.describe(n)));
  }
  bool fail_missing(std::uint32_t object, std::string_view key) {
    const std::string path = t_.path(object);
    error = fmt::format("missing key \"{}\"{}{}", key, path.empty() ? "" : " in ", path);
    return false;
  }

  bool read(std::uint32_t n, bool& out) {
    if (t_.at(n).kind != Kind::Bool) return fail_type(n, "true or false");
    out = t_.at(n).boolean;
    return true;
  }

  template <class U>
  requires std::is_unsigned_v<U>
  bool read(std::uint32_t n, U& out) {
    const json::Node& node = t_.at(n);
    // Only the kind tells a true unsigned apart from a wrapped negative or an overflow that the
    // parser turned into a float.
    if (node.kind != Kind::Unsigned || node.number.whole > std::numeric_limits<U>::max()) {
      return fail_type(
          n, sizeof(U) == 4 ? "an unsigned 32-bit integer" : "an unsigned 64-bit integer");
    }
    out = static_cast<U>(node.number.whole);
    return true;
  }

  bool read(std::uint32_t n, double& out) {
    const json::Node& node = t_.at(n);
    switch (node.kind) {
      case Kind::Float:
        out = node.number.real;
        return true;
      case Kind::Unsigned:
        out = static_cast<double>(node.number.whole);
        return true;
      case Kind::Negative:
        out = static_cast<double>(node.number.negative);
        return true;
      // The writers put null where a real is not finite.
      case Kind::Null:
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
      default:
        return fail_type(n, "a number");
    }
  }

  bool read(std::uint32_t n, float& out) {
    double wide = 0.0;
    if (!read(n, wide)) return false;
    out = static_cast<float>(wide);
    return true;
  }

  bool read(std::uint32_t n, std::string& out) {
    if (t_.at(n).kind != Kind::String) return fail_type(n, "a string");
    out = t_.text(n);
    return true;
  }

  bool read(std::uint32_t n, Vec2& out) {
    if (t_.at(n).kind != Kind::Array || t_.at(n).count != 2) {
      return fail_type(n, "an array of two numbers");
    }
    const std::uint32_t x = t_.first_child(n);
    return read(x, out.x) && read(t_.next_sibling(x), out.z);
  }

  template <NamedEnum E>
  bool read(std::uint32_t n, E& out) {
    if (t_.at(n).kind == Kind::String) {
      const auto& names = rec::Enum<E>::names;
      const std::size_t i = static_cast<std::size_t>(
          std::find(names.begin(), names.end(), t_.text(n)) - names.begin());
      if (i < names.size()) {
        out = static_cast<E>(i);
        return true;
      }
    }
    return fail_type(n, kEnumExpected<E>);
  }

  template <class T>
  bool read(std::uint32_t n, std::vector<T>& out) {
    const json::Node& node = t_.at(n);
    if (node.kind != Kind::Array) return fail_type(n, "an array");
    out.clear();
    // Grown as items read well, so a long list of junk costs no more memory than its text.
    out.reserve(std::min<std::size_t>(node.count, 256));
    for (std::uint32_t c = t_.first_child(n); c < node.end; c = t_.next_sibling(c)) {
      T item{};
      if (!read(c, item)) return false;
      out.push_back(std::move(item));
    }
    return true;
  }

  // An object walked by its table; a spliced record is read from the same object.
  template <FieldRecord T>
  bool read(std::uint32_t n, T& out);

  template <RowRecord T>
  bool read(std::uint32_t n, T& out) {
    constexpr std::size_t kCount = 2 * std::tuple_size_v<decltype(Record<T>::row)>;
    if (t_.at(n).kind != Kind::Array || t_.at(n).count != kCount) {
      return fail_type(n, Record<T>::expected);
    }
    std::uint32_t c = t_.first_child(n);
    const auto pair = [&](Vec2& v) {
      const std::uint32_t x = c;
      c = t_.next_sibling(t_.next_sibling(c));
      return read(x, v.x) && read(t_.next_sibling(x), v.z);
    };
    return std::apply([&](auto... member) { return (pair(out.*member) && ...); }, Record<T>::row);
  }

  // A bare name for an alternative without fields, {"Name": ...} for any other.
  template <OuterVariant V>
  bool read(std::uint32_t n, V& out) {
    using S = Variant<V>;
    const json::Node& node = t_.at(n);
    if (node.kind == Kind::String) {
      const std::size_t i = index_of<V>(t_.text(n));
      if (i < S::names.size() && !has_fields<V>(i)) return read_alternative(i, n, out);
    } else if (node.kind == Kind::Object && node.count == 1) {
      const std::uint32_t body = t_.first_child(n);
      const std::size_t i = index_of<V>(t_.key(body));
      if (i < S::names.size() && has_fields<V>(i)) return read_alternative(i, body, out);
      if (!S::unknown.empty()) {
        return fail(n, fmt::format("{} {}", S::unknown, json::quote(t_.key(body))));
      }
    }
    return fail_type(n, S::expected);
  }

  // Makes alternative `index` of `out` and reads its fields (or wrapped value) at `n`.
  template <class V>
  bool read_alternative(std::size_t index, std::uint32_t n, V& out) {
    return read_alternative(index, n, out, std::make_index_sequence<std::variant_size_v<V>>{});
  }

 private:
  template <class V, std::size_t... I>
  bool read_alternative(std::size_t index, std::uint32_t n, V& out, std::index_sequence<I...>) {
    bool ok = false;
    static_cast<void>(
        ((index == I && (ok = read_body(n, out.template emplace<I>()), true)) || ...));
    return ok;
  }

  template <class V>
  static bool has_fields(std::size_t index) {
    return kAlternativeHasFields<V>[index];
  }

  template <class A>
  bool read_body(std::uint32_t n, A& out) {
    if constexpr (kEntryCount<A> == 0) {
      return true;
    } else if constexpr (kWrapsValue<A>) {
      return read(n, out.*std::get<0>(Record<A>::fields).member);
    } else {
      return read(n, out);
    }
  }

  const json::Tree& t_;
  Version version_;
};

// The keys of one object matched against a record's key list in a single pass. The record's
// fields are then taken in the list's order, so each call names no key twice.
template <std::size_t N>
class Fields {
 public:
  Fields(Reader& reader, std::uint32_t object, const Names<N>& names)
      : r_(reader), object_(object), names_(names) {
    slots_.fill(json::kNoNode);
    const json::Tree& t = r_.tree();
    if (t.at(object).kind != Kind::Object) {
      ok_ = r_.fail_type(object, "an object");
      return;
    }
    std::size_t hint = 0;  // keys usually come in the written order
    const std::uint32_t end = t.at(object).end;
    for (std::uint32_t c = t.first_child(object); c < end; c = t.next_sibling(c)) {
      const std::string_view key = t.key(c);
      for (std::size_t k = 0; k < N; ++k) {
        const std::size_t i = hint + k < N ? hint + k : hint + k - N;
        if (names_[i] == key && !key.empty()) {
          slots_[i] = c;
          hint = i + 1 < N ? i + 1 : 0;
          break;
        }
      }
    }
  }

  bool ok() const { return ok_; }

  template <class T>
  bool required(T& out) {
    const std::size_t i = next_++;
    if (slots_[i] == json::kNoNode) return r_.fail_missing(object_, names_[i]);
    return r_.read(slots_[i], out);
  }

  // The next field of the table, required unless its member is optional.
  template <class T>
  bool take(T& out) {
    if constexpr (kIsOptional<T>) {
      return optional(out);
    } else {
      return required(out);
    }
  }

  // The next field is not read: a spliced member, or a key of a later version.
  void skip() { ++next_; }

  // Missing and null both mean absent.
  template <class T>
  bool optional(std::optional<T>& out) {
    const std::size_t i = next_++;
    if (slots_[i] == json::kNoNode || r_.tree().at(slots_[i]).kind == Kind::Null) {
      out.reset();
      return true;
    }
    return r_.read(slots_[i], out.emplace());
  }

 private:
  Reader& r_;
  std::uint32_t object_;
  const Names<N>& names_;
  std::array<std::uint32_t, N> slots_;
  std::size_t next_ = 0;
  bool ok_ = true;
};

template <FieldRecord T>
bool Reader::read(std::uint32_t n, T& out) {
  constexpr const auto& kTable = Record<T>::fields;
  static_assert(kWrapsValue<T> || kAllKeyed<T>);
  if constexpr (kSplicesRecord<T>) {
    return read(n, out.*std::get<0>(kTable).member);
  } else {
    Fields f(*this, n, kKeys<T>);
    const auto entry = [&]<class E>(const E& e) {
      if constexpr (kIsSpliced<E>) {
        f.skip();
        return read(n, out.*e.member);  // its keys stand in this same object
      } else {
        if (version_ < e.since) {
          f.skip();
          return true;
        }
        return f.take(out.*e.member);
      }
    };
    return f.ok() && std::apply([&](const auto&... e) { return (entry(e) && ...); }, kTable);
  }
}

}  // namespace tarvex::net::detail
