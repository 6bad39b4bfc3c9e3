#include "postgres/PgSessionKey.h"

#include <algorithm>

#include "common/Crypto.h"
#include "postgres/PgValues.h"

namespace corvith::PgSessionKey {

SessionKey LoadOrCreate(PgDatabase& database) {
  return database.RunForStore([](PgConnection& connection) { return LoadOrCreate(connection); });
}

SessionKey LoadOrCreate(PgConnection& connection) {
  SessionKey key{};
  // Whoever inserts first sets the key; the others' inserts do nothing, and every SELECT, a statement
  // of its own that starts after the insert, reads the stored key.
  const auto fresh = Crypto::SecureRandomBytes(key.size());
  connection.Exec(
      "INSERT INTO appliance (last_updated_utc, session_key) VALUES (now(), $1::bytea) "
      "ON CONFLICT (singleton) DO NOTHING",
      {PgValues::Bytea(fresh)});
  const auto stored = connection.Exec("SELECT session_key FROM appliance").Bytes(0, 0);
  if (stored.size() != key.size()) throw PgError("The database's session key is not a 32-byte key.", {}, false);
  std::copy(stored.begin(), stored.end(), key.begin());
  return key;
}

}  // namespace corvith::PgSessionKey
