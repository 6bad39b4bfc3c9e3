#include "host/FileStateStores.h"

#include <filesystem>

#include "config/ProxyConfig.h"

namespace corvith {

FileStateStores::FileStateStores(const ProxyConfig& config) : keys_(config.KeysFilePath), users_("auth.db") {
  users_.Initialize();
}

namespace {
const std::filesystem::path kSessionKeyFile = "session.key";
}  // namespace

SessionKey FileStateStores::LoadOrCreateSessionKey() { return SessionTickets::LoadOrCreateKey(kSessionKeyFile); }

std::optional<SessionKey> FileStateStores::ExistingSessionKey() const {
  if (!std::filesystem::exists(kSessionKeyFile)) return std::nullopt;
  return SessionTickets::LoadOrCreateKey(kSessionKeyFile);
}

}  // namespace corvith
