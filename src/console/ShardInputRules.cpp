/*
 * Each check returns the refusal text for its field, or an empty optional when the value passes,
 * so callers can test the result and forward it.
 */
#include "console/ShardInputRules.h"

#include "federation/ReservedShardNames.h"

namespace corvith::ShardInputRules {

std::optional<std::string> ReservedNameProblem(const NullableText& shardName) {
  // A missing name passes, as there is nothing to match.
  if (!shardName) return std::nullopt;
  if (const std::string* reserved = ReservedShardNames::FindIn(*shardName))
    return "Cannot add '" + *shardName + "': matches protected official name '" + *reserved + "'.";
  return std::nullopt;
}

std::optional<std::string> PortProblem(std::string_view field, std::int32_t port) {
  if (port >= 1 && port <= 65535) return std::nullopt;
  return std::string(field) + " must be between 1 and 65535.";
}

}  // namespace corvith::ShardInputRules
