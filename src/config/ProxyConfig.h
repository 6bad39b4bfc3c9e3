// The appliance's configuration: built once at start-up, changed only by the environment overrides,
// then read-only and shared by reference with every service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/BindAddresses.h"

namespace corvith {

struct ProxyConfig {
  std::int32_t ClientPort = 2593;
  std::int32_t RegistrationPort = 2594;
  // The addresses the client and registration ports listen on: every IPv4 interface unless chosen.
  std::vector<BindAddress> ClientListenAddresses = {{boost::asio::ip::address_v4::any()}};
  std::vector<BindAddress> RegistrationListenAddresses = {{boost::asio::ip::address_v4::any()}};
  std::string KeysFilePath = "federation_keys.json";
  std::string DirectoryEndpoint = "https://directory.corvith.net/api/directory/appliance";
  std::string DirectoryApiKey;
  std::int32_t ShardAuthTimeoutMs = 10000;
  std::int32_t HeartbeatTimeoutSeconds = 150;
  bool RequireFederationCredential = true;
  // Connections each listener holds at most at once, so that no port can starve the others of
  // descriptors; 0 until SizeConnectionCaps sizes them from the descriptor limit.
  std::int32_t ClientMaxConnections = 0;
  std::int32_t RegistrationMaxConnections = 0;
  std::int32_t WebMaxConnections = 0;
  // Client login sessions in progress from one source address (a household or a NAT shares one).
  std::int32_t ClientMaxSessionsPerAddress = 16;
  // Shard login connections held open for players at the server list, at most; past it the oldest are
  // let go (a player who picks such a shard is logged in there again). 0 until SizeConnectionCaps.
  std::int32_t ClientMaxHeldConnections = 0;
  // Login requests one source address may make: a burst, refilled at a rate per minute. Beyond it a
  // login is denied at once, without asking any shard.
  std::int32_t ClientLoginsPerMinute = 30;
  std::int32_t ClientLoginBurst = 10;
  // The folder holding Web/ (the console's pages) and Features/PackageGeneration/Templates; empty: the
  // working directory. The state files stay relative to the working directory whatever this is.
  std::filesystem::path ContentRoot;
  // Whether the console shows the trace lines of every login and shard probe (trace, the default) or
  // leaves them out (info), which spares a busy appliance most of its console output.
  bool ConsoleTraceLines = true;
  // The bearer token that opens GET /metrics to addresses other than loopback; empty: loopback only.
  std::string MetricsToken;
  // The reverse proxies in front of the web console whose forwarded client address is believed:
  // addresses or CIDR ranges separated by commas or blanks; empty: none. Read by the web host, which
  // refuses to start on an entry it cannot read.
  std::string TrustedProxies;
  // The PostgreSQL database (a libpq connection string or URI, several hosts allowed) that two or more
  // appliances share their state through; empty: this appliance keeps its state in local files.
  std::string DatabaseUrl;
};

// Applies FEDERATION_KEYS_FILE, CLIENT_PORT, REG_PORT, DIRECTORY_ENDPOINT, DIRECTORY_API_KEY, CONTENT_ROOT,
// METRICS_TOKEN, TRUSTED_PROXIES, DATABASE_URL, CONSOLE_VERBOSITY (trace or info, in any case), the connection caps (CLIENT_MAX_CONNECTIONS,
// REG_MAX_CONNECTIONS, WEB_MAX_CONNECTIONS, CLIENT_MAX_SESSIONS_PER_ADDRESS, CLIENT_MAX_HELD_CONNECTIONS) and
// the login rate per address (CLIENT_LOGINS_PER_MINUTE, CLIENT_LOGIN_BURST), all positive numbers, from
// `getenv` (the process environment by default); values that do not parse are ignored silently, except
// the listen addresses CLIENT_LISTEN and REG_LISTEN: one that is not an IP address throws
// std::invalid_argument naming it, as listening anywhere else than chosen would be no safe fallback.
void ApplyEnvironmentOverrides(ProxyConfig& config,
                               const std::function<const char*(const char*)>& getenv = ::getenv);

// Gives every connection cap the environment left unset its share of `descriptorLimit`: a quarter for
// client logins, a quarter for the shard connections held for players at the server list, an eighth
// each for registration and the web console; the rest stays for shard probes, the key store, the user
// store and the console.
void SizeConnectionCaps(ProxyConfig& config, std::uint64_t descriptorLimit);

}  // namespace corvith
