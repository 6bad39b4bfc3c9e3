// Every five minutes, a sample of each authorised shard's players and of the counters, for the 24-hour
// player history and the last hour's figures; counters of shards deleted from the key store go.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "common/BlockingWork.h"
#include "common/StopSignal.h"
#include "federation/KeyStore.h"
#include "federation/ShardRegistry.h"

namespace corvith {

class StatisticsSampler {
 public:
  StatisticsSampler(const KeyStore& keys, ShardRegistry& registry, BlockingWork& work)
      : keys_(keys), registry_(registry), work_(work) {}

  // Samples at once, then every five minutes until `stop` fires (a sample under way ends first). A key
  // store that cannot be read skips one sample.
  boost::asio::awaitable<void> StartAsync(StopSignal& stop);

  // One sample now. Blocking: reads the key store.
  void SampleNow();

 private:
  const KeyStore& keys_;
  ShardRegistry& registry_;
  BlockingWork& work_;
};

}  // namespace corvith
