// The SuperAdmin routes that manage the console's users: list, add, disable, enable, promote, demote
// and reset a password, each one user-store operation run on the blocking pool.
#pragma once

#include "console/ConsoleRoutes.h"

namespace corvith::UserEndpoints {

void MapUserEndpoints(RouteTable& routes);

}  // namespace corvith::UserEndpoints
