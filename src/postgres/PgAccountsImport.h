// Moving one appliance's accounts into the shared database: its users as they are (password hashes,
// roles, enabled state, times, ids), its session key and its setup state. Blocking.
#pragma once

#include <stdexcept>

#include "accounts/AuthStore.h"
#include "accounts/SessionTickets.h"
#include "accounts/SetupTokenStore.h"
#include "postgres/PgDatabase.h"

namespace corvith {

// The database holds users already: an import would mix two appliances' accounts.
class UsersPresent : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace PgAccountsImport {

// Copies `users`, `sessionKey` and, while `users` has none, the setup token of `setupToken` (asked
// for with GetOrCreateToken) into `database`, whose schema is up to date, all in one transaction. Ids
// handed out later by the database follow the highest id `users` ever handed out. Throws UsersPresent,
// changing nothing, when the database holds a user.
void Import(PgDatabase& database, const AuthStore& users, const SessionKey& sessionKey,
            SetupTokenStore& setupToken);

}  // namespace PgAccountsImport
}  // namespace corvith
