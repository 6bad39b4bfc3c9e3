// The in-memory list of live shards and the admission rules for their registration frames: the
// reserved-name rule and the HMAC credential check against the key store.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/UtcTime.h"
#include "config/ProxyConfig.h"
#include "federation/ApplianceStatistics.h"
#include "federation/CredentialCache.h"
#include "federation/FederationRecords.h"
#include "federation/PublicHostAddresses.h"
#include "federation/RegisteredShard.h"

namespace corvith {

class ShardRegistry {
 public:
  // Creates the key store file when there is none, removes the temporary files an interrupted write of
  // it left behind, and reads its credentials. `hostLookup` resolves the shards' public host names.
  explicit ShardRegistry(const ProxyConfig& config, const Clock& clock = Clock::System(),
                         PublicHostAddresses::Lookup hostLookup = PublicHostAddresses::SystemLookup);

  // Admits or refuses one frame that arrived from `source`; admitted frames are recorded in the key
  // store and made live. The reason is empty when admitted and may be empty when refused. Only a frame
  // signed with the shard's key (or any frame once the shard is revoked or deleted) takes a live entry
  // off the list, and a frame's address must be the shard's public address on record, or, with none on
  // record, the address the frame came from. Blocking: looks at the key-store file (its credentials are
  // held in memory, Credentials()), waits until the replacement that records the heartbeat is on disk
  // (errors of the key store propagate) and may resolve the shard's public host.
  std::pair<bool, std::string> TryRegisterOrUpdate(std::shared_ptr<RegisteredShard> shard, std::string_view signature,
                                                   const boost::asio::ip::address& source);

  // The live shards ordered by name ignoring case, after dropping those whose heartbeat has expired.
  // No I/O; the records are the registry's own and later frames refresh them in place.
  std::vector<std::shared_ptr<RegisteredShard>> GetActiveShards();

  // Removes (and logs) every shard whose last heartbeat is older than HeartbeatTimeoutSeconds.
  void PruneExpiredShards();

  // Empty and blank names are reserved, as is any name containing an official shard name.
  bool IsReservedName(std::string_view name) const;

  // Checks the shard id, its authorised name and the signature against the key store (blocking: looks
  // at the file, and reads it when another process changed it).
  std::pair<bool, std::string> VerifyFederationCredential(std::string_view shardId, std::string_view shardName,
                                                          std::string_view signature) const;

  void EnsureDefaultKeysFileExists();

  // The appliance's counters; a frame of an authorised shard counts as its heartbeat, accepted or refused.
  ApplianceStatistics& Statistics() { return statistics_; }

  // The key store's credentials as this registry checks them. Whenever they change, live shards that
  // are no longer authorised (revoked or deleted) leave the list at once.
  CredentialCache& Credentials() { return credentials_; }

 private:
  // The shard's credential in the key store's current version (blocking: looks at the file).
  std::optional<ShardCredential> CurrentCredential(std::string_view shardId) const;
  // Whether the frame's address and login port are the shard's to use (see TryRegisterOrUpdate).
  std::pair<bool, std::string> AuthorisePlace(const ShardCredential& credential, const RegisteredShard& shard,
                                              const boost::asio::ip::address& source);
  void Remove(std::string_view shardId);
  // False, adding nothing, when credentials are required and the shard's was revoked or deleted since
  // the frame was checked.
  bool AddOrRefresh(std::shared_ptr<RegisteredShard> shard);
  void WithdrawUnauthorised(const CredentialCache::Credentials& credentials);

  const ProxyConfig& config_;
  const Clock& clock_;
  ApplianceStatistics statistics_;
  PublicHostAddresses hostAddresses_;
  std::mutex mutex_;
  // Keyed by the upper-case form of the shard id, so ids differing only in case share an entry.
  std::unordered_map<std::string, std::shared_ptr<RegisteredShard>> live_;
  // Last: its changes reach live_ from its first read on. Mutable: checking a credential may refresh it.
  mutable CredentialCache credentials_;
};

}  // namespace corvith
