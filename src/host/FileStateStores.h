// The appliance's state in files of the working directory: the key store, auth.db (SQLite),
// setup.token and session.key.
#pragma once

#include "accounts/AuthStore.h"
#include "accounts/SetupTokenFile.h"
#include "federation/FileKeyStore.h"
#include "host/StateStores.h"

namespace corvith {

class FileStateStores : public StateStores {
 public:
  explicit FileStateStores(const ProxyConfig& config);

  KeyStore& Keys() override { return keys_; }
  UserStore& Users() override { return users_; }
  SetupTokenStore& SetupToken() override { return setupToken_; }
  SessionKey LoadOrCreateSessionKey() override;

 private:
  FileKeyStore keys_;
  AuthStore users_;
  SetupTokenFile setupToken_;
};

}  // namespace corvith
