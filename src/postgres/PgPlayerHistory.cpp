/*
 * Stores player samples and loads them back by shard; each Keep also trims the history, so no
 * separate clean-up is needed here.
 */
#include "postgres/PgPlayerHistory.h"

#include "postgres/PgTransaction.h"
#include "postgres/PgValues.h"

namespace corvith {

// The bound is inclusive, and the ORDER BY puts each shard's samples oldest first. A shard with no
// sample since then has no entry in the map.
std::map<std::string, std::vector<PlayerSample>> PgPlayerHistory::LoadSince(UtcTime since) {
  return database_.RunForStore([&](PgConnection& connection) {
    const PgResult rows = connection.Exec(
        "SELECT shard_id_key, sampled_utc, online, players, load_percent FROM player_samples "
        "WHERE sampled_utc >= $1 ORDER BY shard_id_key, sampled_utc",
        {PgValues::Timestamp(since)});
    std::map<std::string, std::vector<PlayerSample>> history;
    for (int row = 0; row < rows.Rows(); ++row) {
      history[std::string(rows.Text(row, 0))].push_back({rows.Time(row, 1), rows.Bool(row, 2),
                                                         static_cast<std::uint16_t>(rows.Int64(row, 3)),
                                                         static_cast<std::uint8_t>(rows.Int64(row, 4))});
    }
    return history;
  });
}

void PgPlayerHistory::Keep(const std::map<std::string, PlayerSample>& samples) {
  // Without a sample there is no newest time to count the kept span back from.
  if (samples.empty()) return;
  database_.RunForStore([&](PgConnection& connection) {
    PgTransaction transaction(connection);
    UtcTime newest{};
    for (const auto& [id, sample] : samples) {
      connection.Exec(
          "INSERT INTO player_samples (shard_id_key, sampled_utc, online, players, load_percent) "
          "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (shard_id_key, sampled_utc) DO NOTHING",
          {id, PgValues::Timestamp(sample.When), sample.Online ? "true" : "false", std::to_string(sample.Players),
           std::to_string(sample.LoadPercent)});
      newest = std::max(newest, sample.When);
    }
    // The age limit counts from the newest sample given, not from the clock, and applies to every
    // shard's rows. With 24 hours kept and a newest sample at 12:00, yesterday's 12:00 row stays
    // and its 11:55 row goes.
    connection.Exec("DELETE FROM player_samples WHERE sampled_utc < $1",
                    {PgValues::Timestamp(newest - kSampleInterval * kPlayerHistoryLength)});
    transaction.Commit();
  });
}

}  // namespace corvith
