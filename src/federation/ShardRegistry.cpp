#include "federation/ShardRegistry.h"

#include <algorithm>
#include <filesystem>

#include "common/Console.h"
#include "common/Crypto.h"
#include "common/Text.h"
#include "federation/FederationKeyManager.h"
#include "federation/ReservedShardNames.h"

namespace corvith {
namespace {

constexpr std::size_t kInitialCapacity = 31;

}  // namespace

ShardRegistry::ShardRegistry(const ProxyConfig& config, const Clock& clock) : config_(config), clock_(clock) {
  live_.reserve(kInitialCapacity);
  EnsureDefaultKeysFileExists();
}

std::pair<bool, std::string> ShardRegistry::TryRegisterOrUpdate(std::shared_ptr<RegisteredShard> shard,
                                                                std::string_view signature) {
  if (IsReservedName(shard->ShardName)) {
    return {false, "Charter Violation (Article II): Shard name '" + shard->ShardName +
                       "' uses a reserved official name."};
  }
  if (config_.RequireFederationCredential) {
    if (!shard->IsFederated) {
      Remove(shard->ShardId);
      return {false, std::string()};
    }
    auto verdict = VerifyFederationCredential(shard->ShardId, shard->ShardName, signature);
    if (!verdict.first) {
      Remove(shard->ShardId);
      return verdict;
    }
  }
  shard->SetLastHeartbeatUtc(clock_.UtcNow());
  FederationKeyManager::RecordHeartbeat(config_.KeysFilePath, shard->ShardId, shard->LastHeartbeatUtc(),
                                        shard->LoadPercent.load(), shard->CurrentPlayers);
  AddOrRefresh(std::move(shard));
  return {true, std::string()};
}

void ShardRegistry::AddOrRefresh(std::shared_ptr<RegisteredShard> shard) {
  auto key = Text::ToUpperInvariant(shard->ShardId);
  std::lock_guard guard(mutex_);
  auto [entry, added] = live_.try_emplace(std::move(key), shard);
  if (added) return;
  // The stored record stays (readers may hold it); only load, time zone and heartbeat move.
  RegisteredShard& stored = *entry->second;
  stored.LoadPercent.store(shard->LoadPercent.load());
  stored.TimeZone.store(shard->TimeZone.load());
  stored.SetLastHeartbeatUtc(clock_.UtcNow());
}

void ShardRegistry::Remove(std::string_view shardId) {
  auto key = Text::ToUpperInvariant(shardId);
  std::lock_guard guard(mutex_);
  live_.erase(key);
}

std::vector<std::shared_ptr<RegisteredShard>> ShardRegistry::GetActiveShards() {
  PruneExpiredShards();
  std::vector<std::shared_ptr<RegisteredShard>> shards;
  {
    std::lock_guard guard(mutex_);
    shards.reserve(live_.size());
    for (const auto& [key, shard] : live_) shards.push_back(shard);
  }
  std::stable_sort(shards.begin(), shards.end(), [](const auto& a, const auto& b) {
    return Text::CompareIgnoreCase(a->ShardName, b->ShardName) < 0;
  });
  return shards;
}

void ShardRegistry::PruneExpiredShards() {
  const UtcTime cutoff = clock_.UtcNow() - std::chrono::seconds(config_.HeartbeatTimeoutSeconds);
  std::vector<std::shared_ptr<RegisteredShard>> pruned;
  {
    std::lock_guard guard(mutex_);
    std::erase_if(live_, [&](const auto& entry) {
      if (entry.second->LastHeartbeatUtc() >= cutoff) return false;
      pruned.push_back(entry.second);
      return true;
    });
  }
  for (const auto& shard : pruned) {
    Console::WriteLine("[Registry] Pruned stale shard: " + shard->ShardName + " (" + shard->ShardId + ")");
  }
}

bool ShardRegistry::IsReservedName(std::string_view name) const {
  return Text::IsBlank(name) || ReservedShardNames::FindIn(name) != nullptr;
}

std::pair<bool, std::string> ShardRegistry::VerifyFederationCredential(std::string_view shardId,
                                                                       std::string_view shardName,
                                                                       std::string_view signature) const {
  if (Text::IsBlank(shardId) || Text::IsBlank(signature)) {
    return {false, "Unauthorized: Missing ShardId or cryptographic signature."};
  }
  const auto credential = FederationKeyManager::GetShard(config_.KeysFilePath, shardId);
  if (!credential || !credential->Enabled) {
    return {false, "Unauthorized: ShardId '" + std::string(shardId) + "' is not authorized or has been revoked."};
  }
  const std::string authorisedName = credential->ShardName.value_or("");
  if (authorisedName != shardName) {
    return {false, "Unauthorized: ShardName '" + std::string(shardName) + "' does not match authorized name '" +
                       authorisedName + "'."};
  }
  const std::string message = std::string(shardId) + ":" + std::string(shardName);
  const std::string expected = Crypto::HexUpper(Crypto::HmacSha256(credential->SecretKey.value_or(""), message));
  if (!Crypto::FixedTimeEquals(expected, Text::ToUpperInvariant(signature))) {
    return {false, "Unauthorized: Invalid HMAC signature for '" + std::string(shardId) + "'."};
  }
  return {true, std::string()};
}

void ShardRegistry::EnsureDefaultKeysFileExists() {
  std::lock_guard guard(FederationKeyManager::StoreLock());
  if (std::filesystem::exists(config_.KeysFilePath)) return;
  FederationKeysDocument document;
  FederationKeyManager::Save(config_.KeysFilePath, document);
  Console::WriteLine("[Registry] Created empty JSON key store at '" + config_.KeysFilePath + "'");
}

}  // namespace corvith
