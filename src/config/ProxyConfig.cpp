#include "config/ProxyConfig.h"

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
  if (const char* endpoint = getenv("DIRECTORY_ENDPOINT")) config.DirectoryEndpoint = endpoint;
  if (const char* apiKey = getenv("DIRECTORY_API_KEY")) config.DirectoryApiKey = apiKey;
  if (const char* root = getenv("CONTENT_ROOT"); root && *root) config.ContentRoot = root;
}

}  // namespace corvith
