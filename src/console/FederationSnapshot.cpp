/*
 * Joins the key store's list of shards with the registry's live list and in-memory counters into
 * one plain copy that the readers can walk without going back to either. Take reads the live list
 * first, then the key store, then the statistics, and builds one row per stored shard. No lock
 * spans these reads, so figures that change meanwhile can differ slightly from each other.
 * LiveShards and Players add up the finished rows.
 */
#include "console/FederationSnapshot.h"

#include "common/StoreUnavailable.h"
#include "common/Text.h"
#include "config/ProxyConfig.h"
#include "federation/KeyStore.h"
#include "federation/ShardRegistry.h"

namespace corvith {

std::size_t FederationSnapshot::LiveShards() const {
  std::size_t live = 0;
  for (const auto& shard : Shards) live += shard.Online ? 1 : 0;
  return live;
}

std::uint64_t FederationSnapshot::Players() const {
  std::uint64_t players = 0;
  for (const auto& shard : Shards) players += shard.Players;
  return players;
}

std::optional<std::string> FrameFormText(const std::optional<FrameForm>& form) {
  if (!form) return std::nullopt;
  return std::string(FrameFormName(*form));
}

FederationSnapshot FederationSnapshot::Take(const ProxyConfig& config, const KeyStore& keys, ShardRegistry& registry) {
  const auto active = registry.GetActiveShards();
  std::set<std::string> live;
  // Ids are compared in upper case: the counters are looked up by the same form, so "North" in the
  // key store still meets "NORTH" here.
  for (const auto& shard : active) live.insert(Text::ToUpperInvariant(shard->ShardId));
  FederationKeysDocument document;
  try {
    document = keys.Load();
  } catch (const StoreUnavailable&) {
    // The figures go on from memory while a shared store is away: the credentials as last told, and
    // the heartbeats of the live list.
    document.Shards = *registry.Credentials().All();
    for (const auto& shard : active) {
      // A live shard without a credential in memory is skipped; it gets no row.
      if (ShardCredential* credential = document.Shards.Find(shard->ShardId)) {
        credential->LastHeartbeatUtc = shard->LastHeartbeatUtc();
        credential->LastLoadPercent = shard->LoadPercent.load();
        credential->CurrentPlayers = shard->CurrentPlayers;
      }
    }
  }
  ApplianceStatistics& statistics = registry.Statistics();
  const auto counters = statistics.Shards();

  FederationSnapshot snapshot;
  snapshot.Totals = statistics.Totals();
  snapshot.LastHour = statistics.LastHour();
  snapshot.SessionsInProgress = statistics.SessionsInProgress();
  snapshot.StartTime = statistics.StartTime();
  snapshot.TakenUtc = Clock::System().UtcNow();
  // Reported for readers; Online comes from the registry's live list, not from this span.
  snapshot.LiveFor = std::chrono::seconds(config.HeartbeatTimeoutSeconds);
  snapshot.PublicHost = document.Appliance.PublicHost.value_or("");
  for (const auto& [id, credential] : document.Shards) {
    const std::string key = Text::ToUpperInvariant(id);
    ShardSnapshot shard{.ShardId = id, .Credential = credential, .Online = live.contains(key)};
    // A shard without counters keeps the zero and empty defaults.
    if (const auto found = counters.find(key); found != counters.end()) {
      const ShardStatistics& counts = *found->second;
      // Totals and history stay visible for an offline shard, but its players do not, so Players()
      // sums live shards.
      if (shard.Online) {
        shard.Players = counts.LastPlayers();
        shard.LoadPercent = counts.LastLoadPercent();
      }
      shard.Total = counts.Counts();
      shard.LastHour = counts.LastHour();
      shard.LastFailure = counts.LastFailure();
      shard.LastRefusal = counts.LastRefusal();
      shard.History = counts.PlayerHistory();
      shard.LastFrameForm = counts.LastFrameForm();
    }
    snapshot.Shards.push_back(std::move(shard));
  }
  return snapshot;
}

}  // namespace corvith
