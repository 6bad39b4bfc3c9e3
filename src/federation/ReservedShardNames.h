// The official Ultima Online shard names that no federated shard may use in its name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvith::ReservedShardNames {

// The 27 names; order matters: the first one a shard name contains is the one reported.
const std::vector<std::string>& All();

// The first reserved name that `shardName` contains ignoring case, or nullptr.
const std::string* FindIn(std::string_view shardName);

}  // namespace corvith::ReservedShardNames
