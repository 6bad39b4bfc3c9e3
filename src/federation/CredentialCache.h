// The key store's shard credentials held in memory, so that checking a registration frame reads no
// store. The store tells it every new version: its own writes as they are made, another process's at
// the next Refresh (the registry refreshes before each frame, and CredentialWatcher a few times a
// second).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "federation/FederationRecords.h"
#include "federation/KeyStore.h"

namespace corvith {

class CredentialCache {
 public:
  using Credentials = KeyStore::Credentials;
  // Told of every new version of the credentials, one version at a time, in order, while the key
  // store holds its writers' lock: keep it quick.
  using Changed = std::function<void(const Credentials&)>;

  // Reads the store's credentials now (blocking); a store with nothing in it holds none. A store that
  // cannot be read is read again by the first Refresh.
  CredentialCache(KeyStore& keys, Changed changed);

  // The credential stored under the id (ignoring case) in the version held; memory only. Its
  // heartbeat fields are those of the last version that changed a credential: do not rely on them.
  // Throws the error of the last read while the store cannot be read: nobody's state is known then.
  std::optional<ShardCredential> Find(std::string_view shardId) const;
  // Every credential of the version held (throws as Find does).
  std::shared_ptr<const Credentials> All() const { return Current(); }
  // Whether the id names an enabled credential in the version held (throws as Find does).
  bool IsEnabled(std::string_view shardId) const;

  // Takes in another process's change of the store (KeyStore::Refresh). Blocking. Throws when the
  // changed store cannot be read; that version is not read again, and the live list is left as it is
  // meanwhile.
  void Refresh() { keys_.Refresh(); }

 private:
  void Adopt(const Credentials& credentials);
  void Fail(const std::exception_ptr& error);
  std::shared_ptr<const Credentials> Current() const;

  KeyStore& keys_;
  const Changed changed_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Credentials> current_;
  std::exception_ptr failure_;  // of the last read, while the store cannot be read
  // Last: the store tells it from its first read on.
  KeyStore::Subscription subscription_;
};

}  // namespace corvith
