// Culture-independent text rules: white-space trimming, case mapping, decimal integers, UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvith::Text {

// Removes leading and trailing white space (ASCII and Unicode spaces, as UTF-8).
std::string_view Trim(std::string_view text);
bool IsBlank(std::string_view text);

// Simple upper-case mapping of every character (ASCII, Latin, Greek, Cyrillic letters).
std::string ToUpperInvariant(std::string_view text);
std::string ToLowerInvariant(std::string_view text);

// Ordinal comparisons ignoring case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool ContainsIgnoreCase(std::string_view text, std::string_view part);
// Negative, zero or positive, comparing the upper-case forms code point by code point.
int CompareIgnoreCase(std::string_view a, std::string_view b);

// A decimal integer with optional surrounding white space and one leading sign, within [min, max].
std::optional<std::int64_t> ParseInteger(std::string_view text, std::int64_t min, std::int64_t max);
inline std::optional<std::int32_t> ParseInt32(std::string_view text) {
  auto value = ParseInteger(text, INT32_MIN, INT32_MAX);
  return value ? std::optional<std::int32_t>(static_cast<std::int32_t>(*value)) : std::nullopt;
}

// Whether the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// The bytes as UTF-8 text, the way a UTF-8 text reader sees them: each malformed byte becomes U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view bytes);

}  // namespace corvith::Text

namespace corvith::Text {

// Turns file bytes into UTF-8 text: a UTF-8 byte-order mark is dropped, UTF-16 and UTF-32 (either byte
// order, recognised by their marks) are converted. Throws std::runtime_error on malformed UTF-16/32.
std::string DecodeWithByteOrderMark(std::string_view bytes);

}  // namespace corvith::Text
