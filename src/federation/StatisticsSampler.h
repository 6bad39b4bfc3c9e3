// Every five minutes, a sample of each authorised shard's players and of the counters, for the 24-hour
// player history and the last hour's figures; counters of shards deleted from the key store go. With
// several appliances the history is shared: each loads it at start, and the one whose turn it is keeps
// every round of samples.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "common/BlockingWork.h"
#include "common/PublishingTurn.h"
#include "common/StopSignal.h"
#include "federation/KeyStore.h"
#include "federation/PlayerHistoryStore.h"
#include "federation/ShardRegistry.h"

namespace corvith {

class StatisticsSampler {
 public:
  StatisticsSampler(const KeyStore& keys, ShardRegistry& registry, BlockingWork& work, PlayerHistoryStore& history,
                    PublishingTurn& turn)
      : keys_(keys), registry_(registry), work_(work), history_(history), turn_(turn) {}

  // Loads the kept history, samples at once, then every five minutes until `stop` fires (a sample
  // under way ends first). A key store that cannot be read skips one sample.
  boost::asio::awaitable<void> StartAsync(StopSignal& stop);

  // Puts the last 24 hours of kept samples into the shards' histories. Blocking; throws when the
  // history cannot be read.
  void RestoreHistory();
  // One sample now, kept when it is this appliance's turn. Blocking: reads the key store.
  void SampleNow();

 private:
  boost::asio::awaitable<void> SampleEveryIntervalAsync(StopSignal& stop);

  const KeyStore& keys_;
  ShardRegistry& registry_;
  BlockingWork& work_;
  PlayerHistoryStore& history_;
  PublishingTurn& turn_;
};

}  // namespace corvith
