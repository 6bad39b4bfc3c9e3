// The routes that read and edit the appliance's public identity in the key store.
#pragma once

#include "console/ConsoleRoutes.h"

namespace corvith::ApplianceSettingsEndpoints {

void MapApplianceSettingsEndpoints(RouteTable& routes);

}  // namespace corvith::ApplianceSettingsEndpoints
