/*
 * Holds the latest credentials as an immutable shared snapshot, which the key store's callbacks
 * replace and lookups read under a short lock. A failed read makes lookups throw until the next
 * version is adopted.
 */
#include "federation/CredentialCache.h"

#include <utility>

namespace corvith {

// current_ starts as an empty set, never null, and is ready before Subscribe, whose callbacks may
// run at once.
CredentialCache::CredentialCache(KeyStore& keys, Changed changed)
    : keys_(keys),
      changed_(std::move(changed)),
      current_(std::make_shared<const Credentials>()),
      subscription_(keys.Subscribe({.Changed = [this](const Credentials& credentials) { Adopt(credentials); },
                                    .Unreadable = [this](const std::exception_ptr& error) { Fail(error); }})) {}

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
  // Held until the credential is read: a new version adopted meanwhile releases this one.
  const auto credentials = Current();
  const ShardCredential* credential = credentials->Find(shardId);
  return credential != nullptr && credential->Enabled;
}

void CredentialCache::Adopt(const Credentials& credentials) {
  // Copied before locking, so lookups do not wait for the copy.
  auto adopted = std::make_shared<const Credentials>(credentials);
  {
    std::lock_guard guard(mutex_);
    current_ = adopted;
    failure_ = nullptr;
  }
  // Called after the mutex is released, so the callback may use the lookups here without
  // deadlocking on it.
  changed_(*adopted);
}

void CredentialCache::Fail(const std::exception_ptr& error) {
  std::lock_guard guard(mutex_);
  failure_ = error;
}

}  // namespace corvith
