#include "federation/CredentialCache.h"

#include <utility>

namespace corvith {

CredentialCache::CredentialCache(std::filesystem::path keysFile, Changed changed)
    : keysFile_(std::move(keysFile)),
      changed_(std::move(changed)),
      current_(std::make_shared<const Credentials>()),
      observer_([this](const FederationKeyManager::Written& written) { Observe(written); }) {
  FederationKeyManager::StoreGuard guard(keysFile_);
  try {
    Read();
  } catch (const std::exception&) {
    // Left unseen, so that the first Refresh reads it again and reports the failure.
    identity_.reset();
  }
}

std::shared_ptr<const CredentialCache::Credentials> CredentialCache::Current() const {
  std::lock_guard guard(mutex_);
  if (failure_) std::rethrow_exception(failure_);
  return current_;
}

std::optional<ShardCredential> CredentialCache::Find(std::string_view shardId) const {
  const auto credentials = Current();
  if (const ShardCredential* credential = credentials->Find(shardId)) return *credential;
  return std::nullopt;
}

bool CredentialCache::IsEnabled(std::string_view shardId) const {
  const ShardCredential* credential = Current()->Find(shardId);
  return credential != nullptr && credential->Enabled;
}

bool CredentialCache::IsUnseen() const {
  const auto identity = Files::IdentityOf(keysFile_);
  std::lock_guard guard(mutex_);
  return identity != identity_;
}

void CredentialCache::Refresh() {
  if (!IsUnseen()) return;
  // Under the guard no writer of this process or of another replaces the file meanwhile, and the
  // versions this process writes are told in order with the one read here. A replacement by this
  // process that was under way has been told by then: no need to read it.
  FederationKeyManager::StoreGuard guard(keysFile_);
  if (IsUnseen()) Read();
}

void CredentialCache::Read() {
  const auto identity = Files::IdentityOf(keysFile_);
  try {
    Adopt(FederationKeyManager::Load(keysFile_).Shards, identity);
  } catch (...) {
    std::lock_guard guard(mutex_);
    identity_ = identity;
    failure_ = std::current_exception();
    throw;
  }
}

void CredentialCache::Adopt(const Credentials& credentials, const std::optional<Files::FileIdentity>& identity) {
  auto adopted = std::make_shared<const Credentials>(credentials);
  {
    std::lock_guard guard(mutex_);
    current_ = adopted;
    identity_ = identity;
    failure_ = nullptr;
  }
  changed_(*adopted);
}

void CredentialCache::Observe(const FederationKeyManager::Written& written) {
  if (written.Path != keysFile_) return;
  if (written.CredentialsMayHaveChanged) {
    Adopt(written.Document.Shards, written.Identity);
    return;
  }
  std::lock_guard guard(mutex_);
  identity_ = written.Identity;
}

}  // namespace corvith
