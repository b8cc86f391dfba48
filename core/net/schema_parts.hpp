// How the protocol's tables are written down: a field names a JSON key and the member that
// carries it, and the traits below tell the writer and the reader what kind of table they walk.
// The tables themselves are in schema.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/content/map_records.hpp"
#include "core/content/weapons_records.hpp"
#include "core/net/protocol.hpp"

namespace tarvex::net {

// A key of a JSON object and the member holding its value; `since` is the first version whose
// messages have the key. The writer leaves it out of older versions' messages and the reader
// does not look for it there.
template <class Owner, class Member>
struct Field {
  std::string_view key;
  Member Owner::*member;
  Version since = Version::V4;
};
template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member,
                                     Version since = Version::V4) {
  return {key, member, since};
}

// The member's own keys stand directly in the enclosing object, beside "type". It comes first
// in its table; keyed fields may follow it.
template <class Owner, class Member>
struct Spliced {
  Member Owner::*member;
  std::string_view key = {};    // its record's keys are its own
  Version since = Version::V4;  // in every version
};
template <class Owner, class Member>
constexpr Spliced<Owner, Member> spliced(Member Owner::*member) {
  return {member};
}

// The member is an outer-tagged variant alternative's whole value: {"Won":"Red"}.
template <class Owner, class Member>
struct Wrapped {
  Member Owner::*member;
};
template <class Owner, class Member>
constexpr Wrapped<Owner, Member> wrapped(Member Owner::*member) {
  return {member};
}

// Specialise with `static constexpr auto fields` (a tuple of fields, or one spliced or wrapped
// member; an empty tuple for a message or alternative without fields), or with `row` (a tuple
// of 2D-vector members written as one flat array of numbers) and `expected`.
template <class T>
struct Record;

// Specialise for a std::variant with `names`, in alternative order. A message variant sets
// `tag_key`: its tag is that key's string beside the alternative's fields. Any other variant
// is outer-tagged: an alternative without fields is its bare name as a string, any other is an
// object with its name as the only key; it sets `expected` (what its reader wants) and
// `unknown` (the error for a name it does not know; empty to report `expected` instead).
template <class T>
struct Variant;

template <class T>
concept FieldRecord = requires {
  Record<T>::fields;
};
template <class T>
concept RowRecord = requires {
  Record<T>::row;
};
template <class T>
concept TaggedVariant = requires {
  Variant<T>::tag_key;
};
template <class T>
concept OuterVariant = !TaggedVariant<T> && requires {
  Variant<T>::expected;
};
template <class T>
concept NamedEnum = std::is_enum_v<T> && requires {
  rec::Enum<T>::names;
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
inline constexpr bool kIsWrapped = false;
template <class O, class M>
inline constexpr bool kIsWrapped<Wrapped<O, M>> = true;

template <class T>
inline constexpr bool kIsSpliced = false;
template <class O, class M>
inline constexpr bool kIsSpliced<Spliced<O, M>> = true;

template <class T>
using Entries = std::remove_cvref_t<decltype(Record<T>::fields)>;
template <class T>
inline constexpr std::size_t kEntryCount = std::tuple_size_v<Entries<T>>;

template <class T>
inline constexpr bool kIsField = false;
template <class O, class M>
inline constexpr bool kIsField<Field<O, M>> = true;

template <class T, std::size_t... I>
constexpr bool all_keyed(std::index_sequence<I...>) {
  return ((kIsField<std::tuple_element_t<I, Entries<T>>> ||
           (I == 0 && kIsSpliced<std::tuple_element_t<I, Entries<T>>>)) &&
          ...);
}
// A table of keyed fields, perhaps after one spliced member; a wrapped member must stand alone
// in its table.
template <class T>
inline constexpr bool kAllKeyed = all_keyed<T>(std::make_index_sequence<kEntryCount<T>>{});

// The first key of a table has no comma before it, which only works if every version has it.
template <class T>
inline constexpr bool kFirstInEveryVersion = [] {
  if constexpr (kEntryCount<T> == 0) {
    return true;
  } else {
    return std::get<0>(Record<T>::fields).since == kOldestVersion;
  }
}();

// A table of one wrapped member: the alternative's value stands alone.
template <class T>
inline constexpr bool kWrapsValue = [] {
  if constexpr (kEntryCount<T> == 1) {
    return kIsWrapped<std::tuple_element_t<0, Entries<T>>>;
  } else {
    return false;
  }
}();
// A table of one spliced member: the message is that record with a tag beside its keys.
template <class T>
inline constexpr bool kSplicesRecord = [] {
  if constexpr (kEntryCount<T> == 1) {
    return kIsSpliced<std::tuple_element_t<0, Entries<T>>>;
  } else {
    return false;
  }
}();

template <class V, std::size_t... I>
constexpr std::array<bool, sizeof...(I)> alternatives_with_fields(std::index_sequence<I...>) {
  return {(kEntryCount<std::variant_alternative_t<I, V>> != 0)...};
}
// Per alternative of a variant: whether it carries fields (or a value) or is a bare name.
template <class V>
inline constexpr auto kAlternativeHasFields =
    alternatives_with_fields<V>(std::make_index_sequence<std::variant_size_v<V>>{});

// The keys of a plain field table, in table order (empty for a spliced member).
template <class T>
inline constexpr auto kKeys = std::apply(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
    Record<T>::fields);

// What the reader wants where an enum's name should stand, for its error text.
template <NamedEnum E>
inline constexpr std::string_view kEnumExpected = "";
template <>
inline constexpr std::string_view kEnumExpected<Team> = "a team";
template <>
inline constexpr std::string_view kEnumExpected<Category> = "a weapon category";
template <>
inline constexpr std::string_view kEnumExpected<FireMode> = "a fire mode";

}  // namespace tarvex::net
