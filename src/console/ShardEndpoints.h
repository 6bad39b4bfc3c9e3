// The routes that manage authorised shards in the key store: list with each shard's state, authorise
// (or, when the request confirms it, replace an existing shard's details) and show the secret key,
// revoke, restore and delete. Editing a shard is ShardEditEndpoints. Key-store work runs on the blocking pool.
#pragma once

#include "console/ConsoleRoutes.h"

namespace corvith {
struct ProxyConfig;
}

namespace corvith::ShardEndpoints {

void MapShardEndpoints(RouteTable& routes, const ProxyConfig& config);

}  // namespace corvith::ShardEndpoints
