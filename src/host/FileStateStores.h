// The appliance's state in files of the working directory: the key store, auth.db (SQLite),
// setup.token and session.key.
#pragma once

#include "accounts/AuthStore.h"
#include "accounts/SetupTokenFile.h"
#include "federation/FileKeyStore.h"
#include "host/StateStores.h"

#include <optional>

namespace corvith {

class FileStateStores : public StateStores {
 public:
  explicit FileStateStores(const ProxyConfig& config);

  KeyStore& Keys() override { return keys_; }
  UserStore& Users() override { return users_; }
  SetupTokenStore& SetupToken() override { return setupToken_; }
  SessionKey LoadOrCreateSessionKey() override;
  PublishingTurn& Turn() override { return turn_; }
  PlayerHistoryStore& History() override { return history_; }

  // The user store as the SQLite file it is, for copying it into a shared database.
  const AuthStore& UserFile() const { return users_; }
  // The session key when session.key exists (copying must not create one).
  std::optional<SessionKey> ExistingSessionKey() const;

 private:
  FileKeyStore keys_;
  AuthStore users_;
  SetupTokenFile setupToken_;
  AlwaysOurTurn turn_;
  UnsharedPlayerHistory history_;
};

}  // namespace corvith
