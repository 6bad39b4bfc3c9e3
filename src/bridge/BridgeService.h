// The bridge's work for one shard: watches the shard's login port, sends a signed heartbeat while the
// shard answers, and a signed leave frame as soon as it stops answering and when the bridge stops, so
// that the server list shows the shard only while players can reach it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>

#include "bridge/ApplianceChannel.h"
#include "bridge/BridgeSettings.h"
#include "bridge/ShardWatcher.h"
#include "common/BlockingWork.h"
#include "common/StopSignal.h"

namespace corvith {

class BridgeService {
 public:
  // `configFile` is named in the lines that tell the operator what to fix.
  BridgeService(const BridgeSettings& settings, std::string configFile, BlockingWork& blocking);

  // Runs until `stop` fires, then sends the leave frame if the shard is on the list, and returns.
  boost::asio::awaitable<void> RunAsync(StopSignal& stop);

  // The first counter: the Unix time in milliseconds, so that counters keep growing across restarts.
  static std::uint64_t FirstCounter();

  // Retry delay after `failures` failed exchanges in a row: 5 s, doubling, at most `cap`.
  static std::chrono::seconds Backoff(int failures, std::chrono::seconds cap);

 private:
  using Clock = std::chrono::steady_clock;

  boost::asio::awaitable<void> WatchLoopAsync();
  boost::asio::awaitable<std::uint32_t> PlayersAsync(const ShardWatcher::Observation& observation);
  // One frame exchanged and its outcome reported; true when the appliance took it.
  boost::asio::awaitable<bool> SendAsync(bool federated, std::uint32_t players);
  std::string ComposeFrame(bool federated, std::uint32_t players, const std::string& publicAddress);
  // public-ip as an address: itself when it is one, else what its host name resolves to now.
  boost::asio::awaitable<std::optional<std::string>> PublicAddressAsync();
  // Counts a failed exchange and sets the pause before the next one.
  void Failed(bool refused);
  void ReportShard(const ShardWatcher::Observation& observation);
  // Prints `line` when `key` differs from the last one reported (outcomes are not repeated every minute).
  void Report(std::string key, const std::string& line);

  const BridgeSettings& settings_;
  std::string configFile_;
  BlockingWork& blocking_;
  ShardWatcher watcher_;
  ApplianceChannel appliance_;
  std::uint64_t counter_;
  bool joined_ = false;  // the appliance took our last join and no leave since
  std::optional<bool> shardAnswers_;
  std::uint32_t lastPlayers_ = 0;
  int failures_ = 0;
  Clock::time_point nextHeartbeat_{};
  Clock::time_point notBefore_{};  // no exchange before this, after failures
  std::string lastReport_;
  std::string lastPlayersProblem_;
};

}  // namespace corvith
