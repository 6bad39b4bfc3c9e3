// The directory publisher's turn among the appliances on one database: the holder of the directory
// lock has it. Each ask takes the lock when it is free and checks that a held one is still there, so
// when the holder stops or dies, another appliance has the turn at its next ask. One console line says
// when this appliance's turn begins and one when it ends.
#pragma once

#include <mutex>
#include <string>

#include "common/PublishingTurn.h"
#include "postgres/LeaderLock.h"

namespace corvith {

class PgPublishingTurn final : public PublishingTurn {
 public:
  explicit PgPublishingTurn(std::string connectionString);
  // Gives the turn up (the lock goes with the session).
  ~PgPublishingTurn() override;

  // False while the database cannot be reached: the lock may be someone else's by then.
  bool IsOurs() override;

 private:
  void Note(bool ours);

  std::mutex mutex_;  // the publisher and the statistics sampler ask from different threads
  LeaderLock lock_;
  bool ours_ = false;
};

}  // namespace corvith
