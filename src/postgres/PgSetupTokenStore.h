// The one-time setup token in the appliance row: one token for every appliance on the database, and
// none is valid on any of them once the first user exists. Throws StoreUnavailable while the database
// cannot be reached.
#pragma once

#include <optional>
#include <string>

#include "accounts/SetupTokenStore.h"
#include "postgres/PgDatabase.h"

namespace corvith {

class PgSetupTokenStore : public SetupTokenStore {
 public:
  explicit PgSetupTokenStore(PgDatabase& database) : database_(database) {}

  // Appliances starting at once on an empty database all return the one token that was stored.
  std::string GetOrCreateToken() override;
  // Also false while any user exists, so that a token left behind (an appliance that stopped between
  // creating the first user and forgetting the token) opens nothing.
  bool ValidateToken(const std::optional<std::string>& token) override;
  void InvalidateToken() override;

 private:
  PgDatabase& database_;
};

}  // namespace corvith
