// The one-time setup token that guards creation of the first user, kept in "setup.token".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvith::SetupTokenManager {

// The token file's name in the working directory; the operations take another path for tests.
inline const std::filesystem::path kTokenFile = "setup.token";

// The trimmed text of the token file, or a new "XXXX-XXXX-XXXX" token (upper-case hex) written to a new
// owner-only file.
std::string GetOrCreateToken(const std::filesystem::path& tokenFile = kTokenFile);

// Whether the token equals the file's trimmed token, ignoring case. False without a file, for an absent
// token and for a blank stored token.
bool ValidateToken(const std::optional<std::string>& token, const std::filesystem::path& tokenFile = kTokenFile);

// Deletes the token file when it exists.
void InvalidateToken(const std::filesystem::path& tokenFile = kTokenFile);

// A new random "XXXX-XXXX-XXXX" token (upper-case hex).
std::string NewToken();
// Whether `token` equals `stored` ignoring case, in fixed time; false for an absent token and for an
// absent or blank stored one.
bool TokenMatches(const std::optional<std::string>& token, const std::optional<std::string>& stored);

}  // namespace corvith::SetupTokenManager
