// A copy of everything the appliance counts, joined with the key store's shards, taken for one answer
// of the metrics endpoint or of the console's statistics and shard-list routes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/UtcTime.h"
#include "federation/ApplianceStatistics.h"
#include "federation/FederationRecords.h"
#include "federation/FrameForm.h"

namespace corvith {

struct ProxyConfig;
class KeyStore;
class ShardRegistry;

struct ShardSnapshot {
  std::string ShardId;  // as the key store spells it
  ShardCredential Credential;
  bool Online = false;
  // The last heartbeat's figures while online, zero otherwise.
  std::uint16_t Players = 0;
  std::uint8_t LoadPercent = 0;
  ShardCounts Total;
  ShardCounts LastHour;
  std::optional<TimedNote> LastFailure;
  std::optional<TimedNote> LastRefusal;
  std::vector<PlayerSample> History;
  // The form of the last frame accepted since start-up.
  std::optional<FrameForm> LastFrameForm;
};

// "signed" or "legacy", or null before the first accepted frame.
std::optional<std::string> FrameFormText(const std::optional<FrameForm>& form);

struct FederationSnapshot {
  std::vector<ShardSnapshot> Shards;  // in the key store's order
  TotalCounts Totals;
  TotalCounts LastHour;
  std::int64_t SessionsInProgress = 0;
  UtcTime StartTime{};
  UtcTime TakenUtc{};
  std::chrono::seconds LiveFor{150};  // how long a shard stays live after its last frame
  std::string PublicHost;  // the appliance's, as set in the console

  std::size_t LiveShards() const;
  std::uint64_t Players() const;

  // Blocking: reads the key store.
  static FederationSnapshot Take(const ProxyConfig& config, const KeyStore& keys, ShardRegistry& registry);
};

}  // namespace corvith
