// The download route of federation packages: the shard's ZIP as an attachment, or the reason it
// cannot be built.
#pragma once

#include "console/ConsoleRoutes.h"

namespace corvith::PackageEndpoints {

void MapPackageEndpoints(RouteTable& routes);

}  // namespace corvith::PackageEndpoints
