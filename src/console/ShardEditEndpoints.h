// The route that edits an authorised shard's name and details in the key store, keeping its key and
// whether it is enabled. Key-store work runs on the blocking pool.
#pragma once

#include "console/ConsoleRoutes.h"

namespace corvith::ShardEditEndpoints {

void MapShardEditEndpoints(RouteTable& routes);

}  // namespace corvith::ShardEditEndpoints
