// The five open routes that set up the first administrator, sign in, tell who is signed in and sign out.
#pragma once

#include "console/ConsoleRoutes.h"

namespace corvith::AuthEndpoints {

void MapAuthEndpoints(RouteTable& routes);

}  // namespace corvith::AuthEndpoints
