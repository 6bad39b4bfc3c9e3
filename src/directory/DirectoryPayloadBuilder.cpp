#include "directory/DirectoryPayloadBuilder.h"

#include <chrono>

namespace corvith {

bool DirectoryPayloadBuilder::IsOnline(const ShardCredential& credential) const {
  // A shard that never sent a heartbeat is offline.
  if (!credential.LastHeartbeatUtc) return false;
  // With a timeout of 90 seconds at 12:00:00 the cutoff is 11:58:30, and a heartbeat at exactly
  // that time still counts as online.
  const UtcTime cutoff = clock_.UtcNow() - std::chrono::seconds(config_.HeartbeatTimeoutSeconds);
  return *credential.LastHeartbeatUtc >= cutoff;
}

DirectoryPayload DirectoryPayloadBuilder::Build() const {
  const FederationKeysDocument document = keys_.Load();
  const ApplianceMetadata& appliance = document.Appliance;

  DirectoryPayload payload;
  payload.Appliance = DirectoryAppliance{appliance.ApplianceId, appliance.ApplianceName, appliance.Description,
                                         appliance.Website,     appliance.Discord,       appliance.PublishDirectory,
                                         appliance.PublicHost};
  for (const auto& [shardId, credential] : document.Shards) {
    const bool online = IsOnline(credential);
    payload.Shards.push_back(DirectoryShard{shardId, credential.ShardName, credential.Description,
                                            credential.Website, credential.Discord, credential.Era,
                                            credential.Ruleset, online, credential.CurrentPlayers,
                                            credential.LastHeartbeatUtc, credential.PublishDirectory});
    payload.TotalPlayers += credential.CurrentPlayers;
    if (online) ++payload.OnlineShards;
  }
  payload.RegisteredShards = static_cast<std::int32_t>(payload.Shards.size());
  return payload;
}

}  // namespace corvith
