#pragma once

#include <string>

namespace tarvex {

// Asks the desktop to show `address` in the default web browser ("open" on macOS, "xdg-open"
// elsewhere), started directly with an argument vector so no shell ever reads the address.
// False when the opener could not be started or reported failure.
bool open_in_browser(const std::string& address);

}  // namespace tarvex
