#include "console/ShardState.h"

namespace corvith::ShardState {

std::string_view Of(const ShardSnapshot& shard, const FederationSnapshot& snapshot) {
  if (!shard.Credential.Enabled) return kRevoked;
  if (shard.Online) {
    const ShardCounts& hour = shard.LastHour;
    const std::uint64_t failed = hour.FailedProbes();
    const std::uint64_t answered = hour.Count(ProbeOutcome::Accepted) + hour.Count(ProbeOutcome::Denied);
    return failed > 0 && failed >= answered ? kWarning : kOnline;
  }
  if (!shard.Credential.LastHeartbeatUtc) return kNeverSeen;
  // The key store remembers heartbeats of before the start, but only a frame since then makes it live.
  const bool heardSinceStart = shard.Total.HeartbeatsAccepted > 0;
  return !heardSinceStart && snapshot.TakenUtc - snapshot.StartTime < snapshot.LiveFor ? kAwaitingHeartbeat : kOffline;
}

}  // namespace corvith::ShardState
