#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvex {

// The whole file as UTF-8 text, or the system's error text ("No such file or directory").
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

}  // namespace tarvex
