// The one state the console shows for a shard, worked out here so that the list, the summary and the
// details cannot disagree.
#pragma once

#include <string_view>

#include "console/FederationSnapshot.h"

namespace corvith::ShardState {

inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kWarning = "warning";  // live, but most of the last hour's probes failed
inline constexpr std::string_view kAwaitingHeartbeat = "awaiting heartbeat";
inline constexpr std::string_view kOffline = "offline";
inline constexpr std::string_view kNeverSeen = "never seen";
inline constexpr std::string_view kRevoked = "revoked";

// `shard` is one of `snapshot`'s. A shard seen before the appliance's start waits as long as a shard stays
// live for its first frame before it counts as offline.
std::string_view Of(const ShardSnapshot& shard, const FederationSnapshot& snapshot);

}  // namespace corvith::ShardState
