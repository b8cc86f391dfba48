// How sound types are named in the record notation.
#pragma once

#include "core/content/sounds.hpp"
#include "core/notation/rec.hpp"

namespace tarvex::rec {

template <>
struct Enum<Shape> {
  static constexpr std::array<std::string_view, 5> names = {"Sine", "Square", "Triangle", "Saw",
                                                            "Noise"};
};

}  // namespace tarvex::rec
