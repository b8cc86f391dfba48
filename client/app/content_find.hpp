// Where the program looks for a content folder. It depends on where the program was started
// from and where its file lies, so it belongs to the application, not to the rules library.
#pragma once

#include <filesystem>
#include <optional>

namespace tarvex::content_find {

// The first of ./assets, <exe dir>/assets and <exe dir>/../Resources/assets that has a maps
// folder, exactly as built (the first stays relative).
std::optional<std::filesystem::path> find();

// The running program's own file, links resolved; nothing when the system does not say.
std::optional<std::filesystem::path> executable_path();

}  // namespace tarvex::content_find
