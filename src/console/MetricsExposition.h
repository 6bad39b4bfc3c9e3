// The appliance's metrics in the Prometheus text format: what GET /metrics answers.
#pragma once

#include <string>
#include <string_view>

#include "console/ConsoleRequestCounts.h"
#include "console/FederationSnapshot.h"

namespace corvith::MetricsExposition {

std::string Write(const FederationSnapshot& snapshot, const ConsoleRequestCounts& requests, std::string_view version);

}  // namespace corvith::MetricsExposition
