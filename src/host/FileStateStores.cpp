#include "host/FileStateStores.h"

#include "config/ProxyConfig.h"

namespace corvith {

FileStateStores::FileStateStores(const ProxyConfig& config) : keys_(config.KeysFilePath), users_("auth.db") {
  users_.Initialize();
}

SessionKey FileStateStores::LoadOrCreateSessionKey() { return SessionTickets::LoadOrCreateKey("session.key"); }

}  // namespace corvith
