// Plain-word hints where a shard's last hour points at a known cause (see docs/shard-operators.md).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/FederationSnapshot.h"

namespace corvith::ShardHints {

// `state` is the shard's ShardState; `applianceAddress` the appliance's public host, or empty when none is set.
std::vector<std::string> For(const ShardSnapshot& shard, std::string_view state, std::string_view applianceAddress);

}  // namespace corvith::ShardHints
