#include "federation/FileKeyStore.h"

#include <utility>

#include "common/Console.h"

namespace corvith {

FileKeyStore::FileKeyStore(std::filesystem::path file)
    : file_(std::move(file)), observer_([this](const FederationKeyManager::Written& written) { Observe(written); }) {}

void FileKeyStore::Prepare() {
  FederationKeyManager::StoreGuard guard(file_);
  if (const std::size_t removed = FederationKeyManager::RemoveLeftoverTemporaries(file_)) {
    Console::WriteLine("[Registry] Removed " + std::to_string(removed) + " temporary key-store file(s) left beside '" +
                       file_.string() + "' by an interrupted write");
  }
  if (std::filesystem::exists(file_)) return;
  FederationKeysDocument document;
  FederationKeyManager::Save(file_, document);
  Console::WriteLine("[Registry] Created empty JSON key store at '" + file_.string() + "'");
}

FederationKeysDocument FileKeyStore::Load() const {
  return FederationKeyManager::Load(file_);
}

bool FileKeyStore::Change(const std::function<bool(FederationKeysDocument&)>& change) {
  return FederationKeyManager::Change(file_, change);
}

// The file keeps only a shard's last heartbeat fields: where and how the frame came matters to this
// process's registry alone.
void FileKeyStore::RecordHeartbeat(const LiveRecord& record) {
  const RegisteredShard& shard = *record.Shard;
  FederationKeyManager::RecordHeartbeat(file_, shard.ShardId, shard.LastHeartbeatUtc(), shard.LoadPercent.load(),
                                        shard.CurrentPlayers);
}

// Nothing to keep: the file holds a shard's last heartbeat, which a leave does not change, and whether it
// is live is known only to this process's registry.
void FileKeyStore::RecordLeave(std::string_view /*shardId*/) {}

bool FileKeyStore::IsUnseen() const {
  const auto identity = Files::IdentityOf(file_);
  std::lock_guard guard(identityMutex_);
  return identity != identity_;
}

void FileKeyStore::Told(const std::optional<Files::FileIdentity>& identity) {
  std::lock_guard guard(identityMutex_);
  identity_ = identity;
}

void FileKeyStore::Refresh() {
  if (!IsUnseen()) return;
  // Under the guard no writer of this process or of another replaces the file meanwhile, and the
  // versions this process writes are told in order with the one read here. A replacement by this
  // process that was under way has been told by then: no need to read it.
  FederationKeyManager::StoreGuard guard(file_);
  if (IsUnseen()) Read();
}

void FileKeyStore::TellCurrent() {
  FederationKeyManager::StoreGuard guard(file_);
  try {
    Read();
  } catch (const std::exception&) {
    // Left unseen, so that the first Refresh reads it again and reports the failure.
    Told(std::nullopt);
  }
}

void FileKeyStore::Read() {
  const auto identity = Files::IdentityOf(file_);
  FederationKeysDocument document;
  try {
    document = FederationKeyManager::Load(file_);
  } catch (...) {
    TellUnreadable(std::current_exception());
    Told(identity);
    throw;
  }
  TellChanged(document.Shards);
  Told(identity);
}

void FileKeyStore::Observe(const FederationKeyManager::Written& written) {
  if (written.Path != file_) return;
  if (written.CredentialsMayHaveChanged) TellChanged(written.Document.Shards);
  Told(written.Identity);
}

}  // namespace corvith
