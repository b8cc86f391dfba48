// The weapons with drawings of their own, kept apart from the templates because they are many.
#pragma once

#include "client/present/gun_art.hpp"

#include <optional>
#include <string_view>

namespace tarvex::gun_art::guns {

// The weapon's own drawing by exact, case-sensitive name (scopes included), or nothing.
std::optional<ShapeList> drawing(std::string_view name);

}  // namespace tarvex::gun_art::guns
