// What the console accepts for a shard it authorises or edits: names that the registry would refuse at
// registration, and ports that no TCP connection can use, are refused before they reach the key store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/JsonContract.h"

namespace corvith::ShardInputRules {

// "Cannot add '<name>': matches protected official name '<reserved>'." when the name contains one of
// the official shard names (ignoring case), as the command line words it; empty otherwise.
std::optional<std::string> ReservedNameProblem(const NullableText& shardName);

// "<field> must be between 1 and 65535." for a port outside that range; empty otherwise.
std::optional<std::string> PortProblem(std::string_view field, std::int32_t port);

}  // namespace corvith::ShardInputRules
