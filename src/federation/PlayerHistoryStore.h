// Where the five-minute player samples behind the console's chart are kept beyond this process, so
// that a restarted or new appliance shows the federation's last 24 hours.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/UtcTime.h"
#include "federation/ShardStatistics.h"

namespace corvith {

class PlayerHistoryStore {
 public:
  PlayerHistoryStore() = default;
  PlayerHistoryStore(const PlayerHistoryStore&) = delete;
  PlayerHistoryStore& operator=(const PlayerHistoryStore&) = delete;
  virtual ~PlayerHistoryStore() = default;

  // The samples taken since `since`, by upper-case shard id, oldest first. Blocking; throws when they
  // cannot be read.
  virtual std::map<std::string, std::vector<PlayerSample>> LoadSince(UtcTime since) = 0;
  // Keeps one round of samples (by upper-case shard id) and drops those older than 24 hours. Blocking;
  // throws when they cannot be kept.
  virtual void Keep(const std::map<std::string, PlayerSample>& samples) = 0;
};

// A lone appliance's history, which lives in its memory only: nothing to load, nothing to keep.
class UnsharedPlayerHistory final : public PlayerHistoryStore {
 public:
  std::map<std::string, std::vector<PlayerSample>> LoadSince(UtcTime) override { return {}; }
  void Keep(const std::map<std::string, PlayerSample>&) override {}
};

}  // namespace corvith
