// Internal to the protocol writer: compact JSON of any value the protocol's tables describe,
// shared by the message writer and the delta writer.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/net/json.hpp"
#include "core/net/protocol.hpp"
#include "core/net/schema.hpp"

namespace tarvex::net::detail {

// Every `,"key":` of a record's table laid out at compile time, so a key costs one append.
template <class T>
struct KeyTexts {
  static constexpr std::size_t kCount = kEntryCount<T>;
  static constexpr std::size_t kSize =
      std::apply([](const auto&... f) { return (std::size_t{1} + ... + (f.key.size() + 4)); },
                 Record<T>::fields);

  struct Layout {
    std::array<char, kSize> chars{};
    std::array<std::size_t, kCount + 1> start{};
  };

  static constexpr Layout kLayout = [] {
    Layout layout;
    std::size_t at = 0;
    std::size_t i = 0;
    const auto put = [&]<class E>(const E& entry) {
      layout.start[i++] = at;
      if constexpr (kIsField<E>) {  // a spliced member writes its own record's keys
        layout.chars[at++] = ',';
        layout.chars[at++] = '"';
        for (const char c : entry.key) layout.chars[at++] = c;
        layout.chars[at++] = '"';
        layout.chars[at++] = ':';
      }
    };
    std::apply([&](const auto&... f) { (put(f), ...); }, Record<T>::fields);
    layout.start[kCount] = at;
    return layout;
  }();

  static constexpr std::string_view text(std::size_t i) {
    return {kLayout.chars.data() + kLayout.start[i], kLayout.start[i + 1] - kLayout.start[i]};
  }
};

// Members, not free functions, so each overload sees every other whatever their order.
class Emitter {
 public:
  Emitter(json::Writer& w, Version version) : w_(w), version_(version) {}

  void write(bool value) { w_.boolean(value); }
  template <class U>
  requires std::is_unsigned_v<U>
  void write(U value) { w_.whole(value); }
  void write(float value) { w_.real(value); }
  void write(double value) { w_.real(value); }
  void write(const std::string& text) { w_.string(text); }
  void write(Vec2 v) { w_.vec(v); }

  template <NamedEnum E>
  void write(E value) {
    w_.raw("\"");
    w_.raw(rec::Enum<E>::names[static_cast<std::size_t>(value)]);
    w_.raw("\"");
  }

  template <class T>
  void write(const std::optional<T>& value) {
    if (value) {
      write(*value);
    } else {
      w_.raw("null");
    }
  }

  template <class T>
  void write(const std::vector<T>& items) {
    w_.raw("[");
    bool first = true;
    for (const T& item : items) {
      if (!first) w_.raw(",");
      first = false;
      write(item);
    }
    w_.raw("]");
  }

  template <FieldRecord T>
  void write(const T& record) {
    w_.raw("{");
    fields<Place::Opening>(record);
    w_.raw("}");
  }

  template <RowRecord T>
  void write(const T& record) {
    w_.raw("[");
    bool first = true;
    std::apply(
        [&](auto... member) {
          ((w_.raw(first ? "" : ","), first = false, w_.real((record.*member).x), w_.raw(","),
            w_.real((record.*member).z)),
           ...);
        },
        Record<T>::row);
    w_.raw("]");
  }

  template <OuterVariant V>
  void write(const V& value) {
    static_assert(Variant<V>::names.size() == std::variant_size_v<V>);
    const std::string_view name = Variant<V>::names[value.index()];
    std::visit(
        [&]<class A>(const A& alternative) {
          if constexpr (kEntryCount<A> == 0) {
            quoted(name);
          } else {
            w_.raw("{");
            quoted(name);
            w_.raw(":");
            if constexpr (kWrapsValue<A>) {
              write(alternative.*std::get<0>(Record<A>::fields).member);
            } else {
              write(alternative);
            }
            w_.raw("}");
          }
        },
        value);
  }

  // Whether the keys about to be written open their object or follow a key already written.
  enum class Place { Opening, Following };

  // The keys of `record` inside an object already open.
  template <Place P, FieldRecord T>
  void fields(const T& record) {
    static_assert(kAllKeyed<T> && kFirstInEveryVersion<T>);
    keyed<P>(record, std::make_index_sequence<kEntryCount<T>>{});
  }

 private:
  void quoted(std::string_view name) {
    w_.raw("\"");
    w_.raw(name);
    w_.raw("\"");
  }

  template <Place P, class T, std::size_t... I>
  void keyed(const T& record, std::index_sequence<I...>) {
    (entry<P, T, I>(record), ...);
  }

  // Each key is `,"name":`; the first key of an object goes without its comma. A key of a
  // later version than the one being written is left out.
  template <Place P, class T, std::size_t I>
  void entry(const T& record) {
    constexpr const auto& e = std::get<I>(Record<T>::fields);
    if constexpr (kIsSpliced<std::remove_cvref_t<decltype(e)>>) {
      fields<P>(record.*e.member);
    } else {
      if constexpr (e.since != kOldestVersion) {
        if (version_ < e.since) return;
      }
      w_.raw(KeyTexts<T>::text(I).substr(P == Place::Opening && I == 0 ? 1 : 0));
      write(record.*e.member);
    }
  }

  json::Writer& w_;
  Version version_;
};

}  // namespace tarvex::net::detail
