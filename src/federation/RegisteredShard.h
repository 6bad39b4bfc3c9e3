// One live registration: what a shard's last accepted frame reported. Records are shared with readers
// (client sessions hold them) and later frames refresh LoadPercent, TimeZone and LastHeartbeatUtc in
// place, so those three are atomics: a reader sees either the old or the new value of each. The record
// carries the shard's counters, so that sessions count without looking them up.
#pragma once

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "common/UtcTime.h"
#include "federation/ShardStatistics.h"

namespace corvith {

struct RegisteredShard {
  std::string ShardId;
  std::string ShardName;
  boost::asio::ip::address PublicIp;
  std::int32_t LoginPort = 0;
  std::int32_t GamePort = 0;
  std::atomic<std::uint8_t> LoadPercent{0};
  std::uint16_t CurrentPlayers = 0;
  std::atomic<std::uint8_t> TimeZone{0};
  bool IsFederated = false;
  std::atomic<std::int64_t> LastHeartbeatTicks{0};  // UtcTime ticks since the Unix epoch
  // Set when the registry takes the shard off the live list for its credential (revoked, deleted or
  // refused): a session that took the list before must not start a probe to it.
  std::atomic<bool> Withdrawn{false};
  // The registry's counters of this shard once admitted; a record of its own until then.
  std::shared_ptr<ShardStatistics> Statistics = std::make_shared<ShardStatistics>();

  UtcTime LastHeartbeatUtc() const { return UtcTime{Ticks{LastHeartbeatTicks.load(std::memory_order_acquire)}}; }
  void SetLastHeartbeatUtc(UtcTime time) {
    LastHeartbeatTicks.store(time.time_since_epoch().count(), std::memory_order_release);
  }
};

}  // namespace corvith
