// The command-line actions: authorise, revoke and list shards in the key store, then exit.
#pragma once

#include <string>
#include <vector>

#include "common/UtcTime.h"
#include "config/ProxyConfig.h"
#include "federation/KeyStore.h"

namespace corvith::CliCommands {

// Runs the action named by arguments[0] on `keys`; usage problems print their lines and return
// normally. Key-store failures propagate as exceptions.
void HandleCliCommand(const std::vector<std::string>& arguments, const ProxyConfig& config, KeyStore& keys,
                      const Clock& clock = Clock::System());

// The heartbeat text of one listed shard: "[NEVER SEEN]", "[ONLINE - ...]" or "[OFFLINE - ...]".
std::string HeartbeatText(const std::optional<UtcTime>& lastHeartbeat, std::uint8_t loadPercent,
                          std::int32_t heartbeatTimeoutSeconds, UtcTime now);

}  // namespace corvith::CliCommands
