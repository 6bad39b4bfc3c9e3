// The key store's shard credentials held in memory, so that checking a registration frame reads no
// file. This process's own changes of the store reach it as they are written; a change by another
// process (the command line) reaches it at the next Refresh, which compares the file's identity with
// that of the version held (the registry refreshes before each frame, and CredentialWatcher a few
// times a second).
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/Files.h"
#include "common/OrderedIdMap.h"
#include "federation/FederationKeyManager.h"
#include "federation/FederationRecords.h"

namespace corvith {

class CredentialCache {
 public:
  using Credentials = OrderedIdMap<ShardCredential>;
  // Told of every new version of the credentials, one version at a time, in order, while the key
  // store's StoreGuard is held: keep it quick.
  using Changed = std::function<void(const Credentials&)>;

  // Reads the file's credentials now (blocking); a missing file holds none. A file that cannot be read
  // is read again by the first Refresh.
  CredentialCache(std::filesystem::path keysFile, Changed changed);

  // The credential stored under the id (ignoring case) in the version held; memory only. Its
  // heartbeat fields are those of the last version that changed a credential: do not rely on them.
  // Throws the error of the last read while the file cannot be read: nobody's state is known then.
  std::optional<ShardCredential> Find(std::string_view shardId) const;
  // Whether the id names an enabled credential in the version held (throws as Find does).
  bool IsEnabled(std::string_view shardId) const;

  // Reads the file again when it is no longer the version held. Blocking: a stat of the file (cheap
  // enough for every frame), and, when another writer changed it, a read under the key store's
  // StoreGuard. Throws when the changed file cannot be read; that version is not read again, and the
  // live list is left as it is meanwhile.
  void Refresh();

 private:
  // Whether the file is not the version held.
  bool IsUnseen() const;
  // Reads the file (caller holds the StoreGuard).
  void Read();
  void Adopt(const Credentials& credentials, const std::optional<Files::FileIdentity>& identity);
  std::shared_ptr<const Credentials> Current() const;
  void Observe(const FederationKeyManager::Written& written);

  const std::filesystem::path keysFile_;
  const Changed changed_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Credentials> current_;
  std::exception_ptr failure_;                   // of the last read, while the file cannot be read
  std::optional<Files::FileIdentity> identity_;  // of the file version current_ was read from
  FederationKeyManager::WriteObserver observer_;
};

}  // namespace corvith
