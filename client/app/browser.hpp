#pragma once

#include <optional>
#include <string>

#include "core/channel.hpp"

namespace tarvex {

// Asks the desktop to show `address` in the default web browser ("open" on macOS, "xdg-open"
// elsewhere), started directly with an argument vector so no shell ever reads the address.
// Nothing when the opener could not be started; otherwise its verdict arrives later on the
// receiver: true when it exited successfully, false when it reported failure. The receiver is
// disconnected without a verdict when the opener could not be watched.
std::optional<Receiver<bool>> open_in_browser(const std::string& address);

}  // namespace tarvex
