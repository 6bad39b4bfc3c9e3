#include "federation/ShardRegistry.h"

#include <algorithm>
#include <filesystem>

#include "common/Console.h"
#include "common/Crypto.h"
#include "common/PeerAddress.h"
#include "common/Text.h"
#include "federation/FederationKeyManager.h"
#include "federation/ReservedShardNames.h"

namespace corvith {
namespace {

constexpr std::size_t kInitialCapacity = 31;

// Whether `signature` is the HMAC of id and name under the credential's key: the frame comes from the
// key's holder (or repeats one that did).
bool IsSignedWithKey(const ShardCredential& credential, std::string_view shardId, std::string_view shardName,
                     std::string_view signature) {
  const std::string message = std::string(shardId) + ":" + std::string(shardName);
  const std::string expected = Crypto::HexUpper(Crypto::HmacSha256(credential.SecretKey.value_or(""), message));
  return Crypto::FixedTimeEquals(expected, Text::ToUpperInvariant(signature));
}

std::string NotAuthorisedReason(std::string_view shardId) {
  return "Unauthorized: ShardId '" + std::string(shardId) + "' is not authorized or has been revoked.";
}

std::pair<bool, std::string> CheckCredential(const std::optional<ShardCredential>& credential, std::string_view shardId,
                                             std::string_view shardName, std::string_view signature) {
  if (Text::IsBlank(shardId) || Text::IsBlank(signature)) {
    return {false, "Unauthorized: Missing ShardId or cryptographic signature."};
  }
  if (!credential || !credential->Enabled) return {false, NotAuthorisedReason(shardId)};
  const std::string authorisedName = credential->ShardName.value_or("");
  if (authorisedName != shardName) {
    return {false, "Unauthorized: ShardName '" + std::string(shardName) + "' does not match authorized name '" +
                       authorisedName + "'."};
  }
  if (!IsSignedWithKey(*credential, shardId, shardName, signature)) {
    return {false, "Unauthorized: Invalid HMAC signature for '" + std::string(shardId) + "'."};
  }
  return {true, std::string()};
}

}  // namespace

ShardRegistry::ShardRegistry(const ProxyConfig& config, const Clock& clock, PublicHostAddresses::Lookup hostLookup)
    : config_(config),
      clock_(clock),
      statistics_(clock),
      hostAddresses_(clock, std::move(hostLookup)),
      credentials_(config.KeysFilePath, [this](const CredentialCache::Credentials& credentials) {
        WithdrawUnauthorised(credentials);
      }) {
  live_.reserve(kInitialCapacity);
  EnsureDefaultKeysFileExists();
}

std::pair<bool, std::string> ShardRegistry::TryRegisterOrUpdate(std::shared_ptr<RegisteredShard> shard,
                                                                std::string_view signature,
                                                                const boost::asio::ip::address& source) {
  if (IsReservedName(shard->ShardName)) {
    return {false, "Charter Violation (Article II): Shard name '" + shard->ShardName +
                       "' uses a reserved official name."};
  }
  if (config_.RequireFederationCredential) {
    const auto credential = Text::IsBlank(shard->ShardId) ? std::nullopt : CurrentCredential(shard->ShardId);
    auto verdict = shard->IsFederated ? CheckCredential(credential, shard->ShardId, shard->ShardName, signature)
                                      : std::pair<bool, std::string>(false, std::string());
    if (!verdict.first) {
      // Only shards in the key store have counters, so that frames with made-up ids cannot add any.
      if (credential) statistics_.ForShard(shard->ShardId)->CountRefusedHeartbeat(verdict.second);
      // Anyone can send a frame: only the shard itself takes its entry off the list, unless the shard
      // is no longer authorised at all.
      if (!credential || !credential->Enabled ||
          IsSignedWithKey(*credential, shard->ShardId, shard->ShardName, signature)) {
        Remove(shard->ShardId);
      }
      return verdict;
    }
    // A signed frame may be a copy of one the shard sent: it is admitted only at the shard's own place,
    // and a refusal changes nothing.
    verdict = AuthorisePlace(*credential, *shard, source);
    if (!verdict.first) {
      statistics_.ForShard(shard->ShardId)->CountRefusedHeartbeat(verdict.second);
      return verdict;
    }
  }
  shard->SetLastHeartbeatUtc(clock_.UtcNow());
  FederationKeyManager::RecordHeartbeat(config_.KeysFilePath, shard->ShardId, shard->LastHeartbeatUtc(),
                                        shard->LoadPercent.load(), shard->CurrentPlayers);
  shard->Statistics = statistics_.ForShard(shard->ShardId);
  if (!AddOrRefresh(shard)) {
    std::string reason = NotAuthorisedReason(shard->ShardId);
    shard->Statistics->CountRefusedHeartbeat(reason);
    return {false, std::move(reason)};
  }
  shard->Statistics->CountHeartbeat(shard->LoadPercent.load(), shard->CurrentPlayers);
  return {true, std::string()};
}

bool ShardRegistry::AddOrRefresh(std::shared_ptr<RegisteredShard> shard) {
  auto key = Text::ToUpperInvariant(shard->ShardId);
  std::lock_guard guard(mutex_);
  // Checked under the live list's lock, which a withdrawal takes after the credentials changed: a
  // shard revoked while its frame was being recorded is either refused here or withdrawn after.
  if (config_.RequireFederationCredential && !credentials_.IsEnabled(shard->ShardId)) return false;
  auto [entry, added] = live_.try_emplace(std::move(key), shard);
  if (added) return true;
  RegisteredShard& stored = *entry->second;
  if (stored.PublicIp != shard->PublicIp || stored.LoginPort != shard->LoginPort) {
    // The frame has passed the address rules, so the shard has moved: clients go to its new place at
    // once. Readers keep the old record they hold.
    entry->second = std::move(shard);
    return true;
  }
  // Otherwise the stored record stays (readers may hold it); only load, time zone and heartbeat move.
  stored.LoadPercent.store(shard->LoadPercent.load());
  stored.TimeZone.store(shard->TimeZone.load());
  stored.SetLastHeartbeatUtc(clock_.UtcNow());
  return true;
}

void ShardRegistry::Remove(std::string_view shardId) {
  auto key = Text::ToUpperInvariant(shardId);
  std::lock_guard guard(mutex_);
  const auto entry = live_.find(key);
  if (entry == live_.end()) return;
  entry->second->Withdrawn.store(true);
  live_.erase(entry);
}

void ShardRegistry::WithdrawUnauthorised(const CredentialCache::Credentials& credentials) {
  // Without required credentials the key store does not decide who is live.
  if (!config_.RequireFederationCredential) return;
  std::vector<std::shared_ptr<RegisteredShard>> withdrawn;
  {
    std::lock_guard guard(mutex_);
    std::erase_if(live_, [&](const auto& entry) {
      const ShardCredential* credential = credentials.Find(entry.second->ShardId);
      if (credential != nullptr && credential->Enabled) return false;
      entry.second->Withdrawn.store(true);
      withdrawn.push_back(entry.second);
      return true;
    });
  }
  for (const auto& shard : withdrawn) {
    Console::WriteLine("[Registry] Removed unauthorised shard: " + shard->ShardName + " (" + shard->ShardId + ")");
  }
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
  // Blank ids and signatures are refused without a look-up.
  const bool blank = Text::IsBlank(shardId) || Text::IsBlank(signature);
  const auto credential = blank ? std::nullopt : CurrentCredential(shardId);
  return CheckCredential(credential, shardId, shardName, signature);
}

std::optional<ShardCredential> ShardRegistry::CurrentCredential(std::string_view shardId) const {
  // A command run in another process just before the frame is in force for it, as it was when every
  // frame read the file.
  credentials_.Refresh();
  return credentials_.Find(shardId);
}

std::pair<bool, std::string> ShardRegistry::AuthorisePlace(const ShardCredential& credential,
                                                           const RegisteredShard& shard,
                                                           const boost::asio::ip::address& source) {
  const std::string frameAddress = shard.PublicIp.to_string();
  const std::string publicHost(Text::Trim(credential.PublicIp.value_or("")));
  if (publicHost.empty()) {
    if (Unmapped(shard.PublicIp) == Unmapped(source)) return {true, std::string()};
    return {false, "Unauthorized: the frame names " + frameAddress + " but comes from " + Unmapped(source).to_string() +
                       ", and the appliance has no public address on record for this shard; send the frame from the "
                       "shard's own address, or ask the appliance's administrator to set the shard's public address."};
  }
  const auto addresses = hostAddresses_.Resolve(publicHost);
  if (addresses.empty()) {
    return {false, "Unauthorized: the appliance cannot resolve " + publicHost +
                       ", the public address on record for this shard; ask its administrator to correct the "
                       "shard's public address."};
  }
  if (std::find(addresses.begin(), addresses.end(), Unmapped(shard.PublicIp)) == addresses.end()) {
    return {false, "Unauthorized: the appliance has " + publicHost + " on record for this shard, not " + frameAddress +
                       "; ask its administrator to update the shard's public address."};
  }
  if (shard.LoginPort != credential.LoginPort) {
    return {false, "Unauthorized: the appliance has login port " + std::to_string(credential.LoginPort) +
                       " on record for this shard, not " + std::to_string(shard.LoginPort) +
                       "; ask its administrator to update the shard's login port."};
  }
  return {true, std::string()};
}

void ShardRegistry::EnsureDefaultKeysFileExists() {
  FederationKeyManager::StoreGuard guard(config_.KeysFilePath);
  if (const std::size_t removed = FederationKeyManager::RemoveLeftoverTemporaries(config_.KeysFilePath)) {
    Console::WriteLine("[Registry] Removed " + std::to_string(removed) + " temporary key-store file(s) left beside '" +
                       config_.KeysFilePath + "' by an interrupted write");
  }
  if (std::filesystem::exists(config_.KeysFilePath)) return;
  FederationKeysDocument document;
  FederationKeyManager::Save(config_.KeysFilePath, document);
  Console::WriteLine("[Registry] Created empty JSON key store at '" + config_.KeysFilePath + "'");
}

}  // namespace corvith
