#include "host/CliCommands.h"

#include <cmath>

#include "common/Console.h"
#include "common/Text.h"
#include "federation/ReservedShardNames.h"

namespace corvith::CliCommands {
namespace {

const std::string kRule(49, '=');

void AddShard(const std::vector<std::string>& arguments, KeyStore& keys) {
  if (arguments.size() < 3) {
    Console::WriteLine("Usage: --add-shard <ShardId> \"<ShardName>\"");
    return;
  }
  const std::string shardId(Text::Trim(arguments[1]));
  const std::string shardName(Text::Trim(arguments[2]));
  if (const std::string* reserved = ReservedShardNames::FindIn(shardName)) {
    Console::WriteLine("[Charter Violation] Cannot add '" + shardName + "': matches protected official name '" +
                       *reserved + "'.");
    return;
  }
  const std::string key = keys.AddOrRotateShard(shardId, shardName);
  Console::WriteLine(kRule);
  Console::WriteLine("  Shard Authorized: " + shardName + " (" + shardId + ")");
  Console::WriteLine("  Unique Secret Key: " + key);
  Console::WriteLine("  Saved to: " + keys.Place());
  Console::WriteLine(kRule);
}

void RevokeShard(const std::vector<std::string>& arguments, KeyStore& keys) {
  if (arguments.size() < 2) {
    Console::WriteLine("Usage: --revoke-shard <ShardId>");
    return;
  }
  const std::string shardId(Text::Trim(arguments[1]));
  if (keys.RevokeShard(shardId)) {
    Console::WriteLine("[Expulsion] Removed '" + shardId + "' from " + keys.Place() + ". Access revoked immediately.");
  } else {
    Console::WriteLine("[Registry] ShardId '" + shardId + "' was not found in " + keys.Place() + ".");
  }
}

void ListShards(const ProxyConfig& config, const KeyStore& keys, const Clock& clock) {
  const auto document = keys.Load();
  Console::WriteLine("Authorized Federation Shards (" + std::to_string(document.Shards.size()) + "):");
  const UtcTime now = clock.UtcNow();
  for (const auto& [id, shard] : document.Shards) {
    Console::WriteLine("  - [" + std::string(shard.Enabled ? "ACTIVE" : "DISABLED") + "] " + id + " -> \"" +
                       shard.ShardName.value_or("") + "\" " +
                       HeartbeatText(shard.LastHeartbeatUtc, shard.LastLoadPercent, config.HeartbeatTimeoutSeconds,
                                     now));
  }
}

// Truncates toward zero and clamps to the 32-bit range.
std::string WholeNumber(double value) {
  // The limits are tested before the cast, because converting a double that does not fit the
  // integer type is undefined. 59.9 gives "59", and 3e9 gives "2147483647".
  const double truncated = std::trunc(value);
  if (truncated >= 2147483647.0) return "2147483647";
  if (truncated <= -2147483648.0) return "-2147483648";
  return std::to_string(static_cast<std::int64_t>(truncated));
}

}  // namespace

std::string HeartbeatText(const std::optional<UtcTime>& lastHeartbeat, std::uint8_t loadPercent,
                          std::int32_t heartbeatTimeoutSeconds, UtcTime now) {
  if (!lastHeartbeat) return "[NEVER SEEN]";
  // The difference is counted in steps of 100 ns, 1e7 to the second: 25,000,000 steps are 2.5 s.
  const double elapsedSeconds = static_cast<double>((now - *lastHeartbeat).count()) / 1e7;
  // The limit itself still counts as online. With a timeout of 90, an age of 90.0 s gives "90s
  // ago", while 90.5 s is offline and shows as "1m ago", since 1.508 minutes is cut to 1.
  if (heartbeatTimeoutSeconds >= elapsedSeconds)
    return "[ONLINE - " + WholeNumber(elapsedSeconds) + "s ago | Load: " + std::to_string(loadPercent) + "%]";
  return "[OFFLINE - last seen " + WholeNumber(elapsedSeconds / 60.0) + "m ago]";
}

void HandleCliCommand(const std::vector<std::string>& arguments, const ProxyConfig& config, KeyStore& keys,
                      const Clock& clock) {
  const std::string command = Text::ToLowerInvariant(arguments.at(0));
  if (command == "--add-shard") return AddShard(arguments, keys);
  if (command == "--revoke-shard") return RevokeShard(arguments, keys);
  if (command == "--list-shards") return ListShards(config, keys, clock);
  Console::WriteLine("Available CLI Commands:");
  Console::WriteLine("  --add-shard <ShardId> \"<ShardName>\"");
  Console::WriteLine("  --revoke-shard <ShardId>");
  Console::WriteLine("  --list-shards");
}

}  // namespace corvith::CliCommands
