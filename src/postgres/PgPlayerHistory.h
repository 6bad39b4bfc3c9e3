// The shared player history in the database: one row per shard and five-minute sample, kept 24 hours.
#pragma once

#include "federation/PlayerHistoryStore.h"
#include "postgres/PgDatabase.h"

namespace corvith {

class PgPlayerHistory final : public PlayerHistoryStore {
 public:
  explicit PgPlayerHistory(PgDatabase& database) : database_(database) {}

  std::map<std::string, std::vector<PlayerSample>> LoadSince(UtcTime since) override;
  // A sample already kept for the same shard and time stays as it is.
  void Keep(const std::map<std::string, PlayerSample>& samples) override;

 private:
  PgDatabase& database_;
};

}  // namespace corvith
