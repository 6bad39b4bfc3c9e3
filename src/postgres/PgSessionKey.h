// The key that seals the console's session tickets, kept in the appliance row for every appliance on
// the database, so that a cookie issued by one is accepted by the others. Blocking.
#pragma once

#include "accounts/SessionTickets.h"
#include "postgres/PgConnection.h"
#include "postgres/PgDatabase.h"

namespace corvith::PgSessionKey {

// The stored key; on a database without one, 32 new random bytes, stored first. Appliances starting at
// once on an empty database all return the one key that was stored. Throws StoreUnavailable while the
// database cannot be reached.
SessionKey LoadOrCreate(PgDatabase& database);
// The same on a session the caller holds; it also makes the appliance row that the setup token shares.
SessionKey LoadOrCreate(PgConnection& connection);

}  // namespace corvith::PgSessionKey
