// The routes that manage authorised shards in the key store: list, authorise (or update) and show the
// secret key, revoke, restore and delete. Key-store work runs on the blocking pool.
#pragma once

#include "console/ConsoleRoutes.h"

namespace corvith {
struct ProxyConfig;
}

namespace corvith::ShardEndpoints {

void MapShardEndpoints(RouteTable& routes, const ProxyConfig& config);

}  // namespace corvith::ShardEndpoints
