#include "postgres/PgSetupTokenStore.h"

#include "accounts/SetupTokenManager.h"
#include "postgres/PgSessionKey.h"

namespace corvith {

std::string PgSetupTokenStore::GetOrCreateToken() {
  return database_.RunForStore([](PgConnection& connection) {
    PgSessionKey::LoadOrCreate(connection);  // the row the token lives in
    // Only a missing token is written, so that the row (which the other settings share) changes once.
    // An appliance whose update waited on another's reads the row again and leaves that token; the
    // SELECT, a statement of its own, then reads whichever was stored.
    connection.Exec("UPDATE appliance SET setup_token = $1 WHERE setup_token IS NULL",
                    {SetupTokenManager::NewToken()});
    return std::string(connection.Exec("SELECT setup_token FROM appliance").Text(0, 0));
  });
}

bool PgSetupTokenStore::ValidateToken(const std::optional<std::string>& token) {
  if (!token) return false;
  const auto stored = database_.RunForStore([](PgConnection& connection) -> std::optional<std::string> {
    const auto result =
        connection.Exec("SELECT setup_token FROM appliance WHERE NOT EXISTS (SELECT 1 FROM users)");
    if (result.Rows() == 0) return std::nullopt;
    return result.OptionalText(0, 0);
  });
  return SetupTokenManager::TokenMatches(token, stored);
}

void PgSetupTokenStore::InvalidateToken() {
  database_.RunForStore([](PgConnection& connection) {
    connection.Exec("UPDATE appliance SET setup_token = NULL WHERE setup_token IS NOT NULL");
  });
}

}  // namespace corvith
