#include "config/ProxyConfig.h"

#include <algorithm>
#include <cstdlib>

#include "common/Text.h"

namespace corvith {

void ApplyEnvironmentOverrides(ProxyConfig& config, const std::function<const char*(const char*)>& getenv) {
  if (const char* keys = getenv("FEDERATION_KEYS_FILE"); keys && *keys) config.KeysFilePath = keys;
  auto applyPort = [&](const char* name, std::int32_t& port) {
    if (const char* text = getenv(name))
      if (auto value = Text::ParseInt32(text)) port = *value;
  };
  applyPort("CLIENT_PORT", config.ClientPort);
  applyPort("REG_PORT", config.RegistrationPort);
  auto applyListen = [&](const char* name, std::vector<BindAddress>& addresses) {
    if (const char* text = getenv(name); text && *text) addresses = ParseBindAddresses(text, name);
  };
  applyListen("CLIENT_LISTEN", config.ClientListenAddresses);
  applyListen("REG_LISTEN", config.RegistrationListenAddresses);
  if (const char* endpoint = getenv("DIRECTORY_ENDPOINT")) config.DirectoryEndpoint = endpoint;
  if (const char* apiKey = getenv("DIRECTORY_API_KEY")) config.DirectoryApiKey = apiKey;
  if (const char* root = getenv("CONTENT_ROOT"); root && *root) config.ContentRoot = root;
  if (const char* text = getenv("CONSOLE_VERBOSITY")) {
    const std::string_view verbosity = Text::Trim(text);
    if (Text::EqualsIgnoreCase(verbosity, "trace")) config.ConsoleTraceLines = true;
    if (Text::EqualsIgnoreCase(verbosity, "info")) config.ConsoleTraceLines = false;
  }
  if (const char* token = getenv("METRICS_TOKEN")) config.MetricsToken = token;
  if (const char* proxies = getenv("TRUSTED_PROXIES")) config.TrustedProxies = proxies;
  if (const char* database = getenv("DATABASE_URL")) config.DatabaseUrl = std::string(Text::Trim(database));
  auto applyCap = [&](const char* name, std::int32_t& cap) {
    if (const char* text = getenv(name))
      if (auto value = Text::ParseInt32(text); value && *value > 0) cap = *value;
  };
  applyCap("CLIENT_MAX_CONNECTIONS", config.ClientMaxConnections);
  applyCap("REG_MAX_CONNECTIONS", config.RegistrationMaxConnections);
  applyCap("WEB_MAX_CONNECTIONS", config.WebMaxConnections);
  applyCap("CLIENT_MAX_SESSIONS_PER_ADDRESS", config.ClientMaxSessionsPerAddress);
  applyCap("CLIENT_MAX_HELD_CONNECTIONS", config.ClientMaxHeldConnections);
  applyCap("CLIENT_LOGINS_PER_MINUTE", config.ClientLoginsPerMinute);
  applyCap("CLIENT_LOGIN_BURST", config.ClientLoginBurst);
}

void SizeConnectionCaps(ProxyConfig& config, std::uint64_t descriptorLimit) {
  // Below this a listener could not serve even a handful of peers; above the other, the kernel's own
  // limits on sockets bind long before ours.
  constexpr std::uint64_t kFewest = 8;
  constexpr std::uint64_t kMost = 1 << 20;
  auto size = [&](std::int32_t& cap, std::uint64_t share) {
    // With 1024 descriptors a share of 4 gives 256 and a share of 8 gives 128; with 16, a share of
    // 8 would give 2 and is raised to 8.
    if (cap == 0) cap = static_cast<std::int32_t>(std::clamp(std::min(descriptorLimit, kMost) / share, kFewest, kMost));
  };
  size(config.ClientMaxConnections, 4);
  size(config.ClientMaxHeldConnections, 4);
  size(config.RegistrationMaxConnections, 8);
  size(config.WebMaxConnections, 8);
}

}  // namespace corvith
