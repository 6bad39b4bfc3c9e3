// What the appliance counts, for operators: GET /metrics (Prometheus text, loopback or bearer token),
// GET /healthz (no authentication) and the console's statistics route for its pages.
#pragma once

#include "console/ConsoleRoutes.h"

namespace corvith::StatisticsEndpoints {

void MapStatisticsEndpoints(RouteTable& routes);

}  // namespace corvith::StatisticsEndpoints
