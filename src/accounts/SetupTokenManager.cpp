/*
 * Keeps a setup token in a text file and compares offered tokens with it. The file is read afresh
 * on each call, so once InvalidateToken has deleted it, no token validates until GetOrCreateToken
 * writes another.
 */
#include "accounts/SetupTokenManager.h"

#include "common/Crypto.h"
#include "common/Files.h"
#include "common/Text.h"

namespace corvith::SetupTokenManager {
namespace {

std::optional<std::string> ReadToken(const std::filesystem::path& tokenFile) {
  const auto bytes = Files::ReadAll(tokenFile);
  if (!bytes) return std::nullopt;
  return std::string(Text::Trim(Text::DecodeWithByteOrderMark(*bytes)));
}

}  // namespace

std::string NewToken() {
  std::string token;
  for (int group = 0; group < 3; ++group) {
    if (group > 0) token += '-';
    // Two random bytes give four hex digits, so the three groups carry 48 random bits.
    token += Crypto::HexUpper(Crypto::SecureRandomBytes(2));
  }
  return token;
}

bool TokenMatches(const std::optional<std::string>& token, const std::optional<std::string>& stored) {
  // A blank stored token must not let an empty token through.
  if (!token || !stored || stored->empty()) return false;
  return Crypto::FixedTimeEquals(Text::ToUpperInvariant(*token), Text::ToUpperInvariant(*stored));
}

std::string GetOrCreateToken(const std::filesystem::path& tokenFile) {
  if (auto existing = ReadToken(tokenFile)) return *existing;
  std::string token = NewToken();
  Files::ReplaceAtomically(tokenFile, token);
  return token;
}

bool ValidateToken(const std::optional<std::string>& token, const std::filesystem::path& tokenFile) {
  return token && TokenMatches(token, ReadToken(tokenFile));
}

void InvalidateToken(const std::filesystem::path& tokenFile) {
  // A missing file is not an error for remove, so calling this twice is harmless.
  std::filesystem::remove(tokenFile);
}

}  // namespace corvith::SetupTokenManager
