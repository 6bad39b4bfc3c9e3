// The appliance's configuration: built once at start-up, changed only by the environment overrides,
// then read-only and shared by reference with every service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace corvith {

struct ProxyConfig {
  std::int32_t ClientPort = 2593;
  std::int32_t RegistrationPort = 2594;
  std::string KeysFilePath = "federation_keys.json";
  std::string DirectoryEndpoint = "https://directory.corvith.net/api/directory/appliance";
  std::string DirectoryApiKey;
  std::int32_t ShardAuthTimeoutMs = 10000;
  std::int32_t HeartbeatTimeoutSeconds = 150;
  bool RequireFederationCredential = true;
  // The folder holding Web/ (the console's pages) and Features/PackageGeneration/Templates; empty: the
  // working directory. The state files stay relative to the working directory whatever this is.
  std::filesystem::path ContentRoot;
};

// Applies FEDERATION_KEYS_FILE, CLIENT_PORT, REG_PORT, DIRECTORY_ENDPOINT, DIRECTORY_API_KEY and
// CONTENT_ROOT from `getenv` (the process environment by default); values that do not parse are ignored
// silently.
void ApplyEnvironmentOverrides(ProxyConfig& config,
                               const std::function<const char*(const char*)>& getenv = ::getenv);

}  // namespace corvith
