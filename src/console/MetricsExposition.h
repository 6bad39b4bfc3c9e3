// The appliance's metrics in the Prometheus text format: what GET /metrics answers.
#pragma once

#include <string>
#include <string_view>

#include "common/ServiceHealth.h"
#include "console/ConsoleRequestCounts.h"
#include "console/FederationSnapshot.h"

namespace corvith::MetricsExposition {

// `database` adds corvith_database_up when the appliance keeps its state in a shared database.
std::string Write(const FederationSnapshot& snapshot, const ConsoleRequestCounts& requests, std::string_view version,
                  ServiceHealth::Database database);

}  // namespace corvith::MetricsExposition
