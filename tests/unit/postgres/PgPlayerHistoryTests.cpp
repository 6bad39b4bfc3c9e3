/*
 * Stores player samples of two shards through PgPlayerHistory in a migrated database and reads
 * them back. Four rounds of Keep build up the state, then LoadSince is asked with two different
 * starting times, so both what was stored and what the query filters are checked. Samples are
 * compared as text lines, so a mismatch is readable.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SharedServer.h"
#include "postgres/PgPlayerHistory.h"

namespace corvith {
namespace {

using namespace std::chrono_literals;
using testing::MigratedDatabase;

// Samples come back by shard, oldest first, to the microsecond; one kept twice for the same time stays
// as first kept, and each round drops those more than 24 hours older than itself.
TEST(PgPlayerHistoryTests, KeptSamplesComeBackByShardOldestFirstForADay) {
  const std::string database = MigratedDatabase();
  PgDatabase pool(database, {});
  PgPlayerHistory history(pool);
  // PostgreSQL timestamps hold microseconds, so a finer time would not come back equal.
  const UtcTime now = std::chrono::floor<std::chrono::microseconds>(Clock::System().UtcNow());
  const auto at = [&](auto ago, bool online, std::uint16_t players, std::uint8_t load) {
    return PlayerSample{now - ago, online, players, load};
  };
  history.Keep({{"ALPHA", at(25h, true, 5, 1)}, {"BETA", at(25h, true, 6, 1)}});
  history.Keep({{"ALPHA", at(10min, true, 65535, 255)}, {"BETA", at(10min, false, 0, 0)}});
  history.Keep({{"ALPHA", at(5min, true, 9, 3)}});
  history.Keep({{"ALPHA", at(5min, false, 1, 1)}});

  // Thirty hours reach past the 25-hour samples, so their absence shows that they were dropped,
  // not merely filtered out by the query.
  const auto loaded = history.LoadSince(now - 30h);
  const auto describe = [](const std::vector<PlayerSample>& samples) {
    std::vector<std::string> lines;
    for (const PlayerSample& s : samples)
      lines.push_back(std::to_string(s.When.time_since_epoch().count()) + (s.Online ? " on " : " off ") +
                      std::to_string(s.Players) + " " + std::to_string(s.LoadPercent));
    return lines;
  };
  const auto line = [&](const PlayerSample& s) { return describe({s}).front(); };
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(describe(loaded.at("ALPHA")),
            (std::vector<std::string>{line(at(10min, true, 65535, 255)), line(at(5min, true, 9, 3))}));
  EXPECT_EQ(describe(loaded.at("BETA")), std::vector<std::string>{line(at(10min, false, 0, 0))});
  // Seven minutes back leaves out ALPHA's sample of 10 minutes ago and keeps the one of 5.
  EXPECT_EQ(history.LoadSince(now - 7min).at("ALPHA").size(), 1u);
}

}  // namespace
}  // namespace corvith
