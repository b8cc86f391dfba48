// The system's own words for an errno value, as the one-line failures of this layer show them.
#pragma once

#include <string>
#include <system_error>

namespace tarvex {

inline std::string system_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace tarvex
