// The host's own two routes: "/" sends the browser where it belongs, "/dashboard" serves the
// signed-in console page from Web/Protected.
#pragma once

#include <filesystem>

#include "console/ConsoleRoutes.h"

namespace corvith::PageEndpoints {

void MapPageEndpoints(RouteTable& routes, const std::filesystem::path& dashboardFile);

}  // namespace corvith::PageEndpoints
