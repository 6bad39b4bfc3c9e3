// The key store as one file beside the appliance (see FederationKeyManager): every change replaces the
// whole file under the key store's lock, which the command-line actions of other processes take too.
// This process's own replacements reach the subscribers as they are written; another process's at the
// next Refresh, which compares the file's identity with that of the version last told.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "common/Files.h"
#include "federation/FederationKeyManager.h"
#include "federation/KeyStore.h"

namespace corvith {

class FileKeyStore final : public KeyStore {
 public:
  explicit FileKeyStore(std::filesystem::path file);

  // Removes the temporary files an interrupted write left beside the file, and creates an empty store
  // when there is none; says so on the console.
  void Prepare() override;
  std::string Place() const override { return file_.string(); }

  FederationKeysDocument Load() const override;
  bool Change(const std::function<bool(FederationKeysDocument&)>& change) override;
  // Heartbeats recorded at the same time share one replacement of the file.
  void RecordHeartbeat(const LiveRecord& record) override;
  void RecordLeave(std::string_view shardId) override;
  // A stat of the file (cheap enough for every frame) and, when another writer replaced it, a read
  // under the key store's StoreGuard. A version that cannot be read is not read again.
  void Refresh() override;

 protected:
  void TellCurrent() override;

 private:
  // Whether the file is not the version last told.
  bool IsUnseen() const;
  // Reads the file and tells its credentials (caller holds the StoreGuard).
  void Read();
  void Observe(const FederationKeyManager::Written& written);
  void Told(const std::optional<Files::FileIdentity>& identity);

  const std::filesystem::path file_;
  mutable std::mutex identityMutex_;
  // Of the file version last told to the subscribers; set only after they were told, so that a Refresh
  // that finds it current finds the subscribers current too.
  std::optional<Files::FileIdentity> identity_;
  FederationKeyManager::WriteObserver observer_;
};

}  // namespace corvith
