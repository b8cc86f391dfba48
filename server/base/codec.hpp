// Byte encodings the server speaks: base64url (tokens, JWT segments) and SHA-256.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvex::server::base {

// Unpadded base64url, as JWT segments and our session tokens are written.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
// Nothing for characters outside the alphabet, padding, or an impossible length.
std::optional<std::string> base64url_decode(std::string_view text);

std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// `count` bytes from the operating system's generator (getrandom), or nothing if it failed.
std::optional<std::string> random_bytes(std::size_t count);

}  // namespace tarvex::server::base
