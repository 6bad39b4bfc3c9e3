// Hex, HMAC-SHA256, fixed-time comparison, secure random bytes and random GUIDs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvith::Crypto {

// Each byte as two upper-case hexadecimal digits, most significant first.
std::string HexUpper(std::span<const std::uint8_t> bytes);

// Bytes from the operating system's cryptographically secure generator; throws when it fails.
std::vector<std::uint8_t> SecureRandomBytes(std::size_t count);

// HMAC-SHA256 of message keyed by key (both taken as raw bytes).
std::vector<std::uint8_t> HmacSha256(std::string_view key, std::string_view message);

// Compares in time that depends only on the lengths; different lengths are unequal.
bool FixedTimeEquals(std::string_view a, std::string_view b);

// A random (version 4) GUID in lower-case 8-4-4-4-12 form.
std::string NewGuid();

}  // namespace corvith::Crypto
