/*
 * Each check returns the message for the first rule broken, or nothing when the text passes. The
 * order of the name checks matters: UTF-8 validity is settled before any code point is read,
 * because the reader trusts the lead byte to tell the length of a character.
 */
#include "accounts/CredentialRules.h"

#include <string_view>

#include "common/Text.h"

namespace corvith::CredentialRules {
namespace {

// The code points of well-formed UTF-8 (the JSON reader has checked it), one at a time.
char32_t NextCodePoint(std::string_view text, std::size_t& at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  // The lead byte gives the length, and the mask keeps its payload bits. For C3 A9, length is 2,
  // C3 & 1F leaves 3, and (3 << 6) | 29 gives E9, "é".
  const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  char32_t code = length == 1 ? byte : byte & (0x7F >> length);
  for (std::size_t i = 1; i < length && at + i < text.size(); ++i)
    code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  // A sequence cut off at the end moves the position past the text, so callers must loop on "less
  // than size", not on equality.
  at += length;
  return code;
}

std::size_t CountCharacters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) NextCodePoint(text, at);
  return count;
}

// Controls, and the characters that are invisible or change the direction of the text around them
// (a name could then read as another in a list).
bool IsHidden(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x00AD || code == 0x061C ||
         (code >= 0x180B && code <= 0x180E) || (code >= 0x200B && code <= 0x200F) ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF ||
         (code >= 0xFFF9 && code <= 0xFFFB) || (code >= 0xE0000 && code <= 0xE007F);
}

}  // namespace

std::optional<std::string> NameProblem(const std::optional<std::string>& name) {
  if (!name || Text::IsBlank(*name)) return "Username is required.";
  if (!Text::IsValidUtf8(*name)) return "Username must be UTF-8 text.";
  if (CountCharacters(*name) > kLongestName)
    return "Username must be at most " + std::to_string(kLongestName) + " characters.";
  if (Text::Trim(*name).size() != name->size()) return "Username must not begin or end with white space.";
  for (std::size_t at = 0; at < name->size();) {
    if (IsHidden(NextCodePoint(*name, at)))
      return "Username must not contain control, invisible or text-direction characters.";
  }
  return std::nullopt;
}

std::optional<std::string> PasswordProblem(const std::optional<std::string>& password) {
  if (!password || CountCharacters(*password) < kShortestPassword)
    return "Password must be at least " + std::to_string(kShortestPassword) + " characters.";
  // Bytes count here, not characters: 25 three-byte characters pass the minimum, but their 75
  // bytes are refused.
  if (password->size() > kLongestPasswordBytes)
    return "Password must be at most " + std::to_string(kLongestPasswordBytes) +
           " bytes (UTF-8).";
  return std::nullopt;
}

}  // namespace corvith::CredentialRules
