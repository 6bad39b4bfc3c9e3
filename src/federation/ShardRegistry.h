// The in-memory list of live shards and the admission rules for their registration frames: the
// reserved-name rule and the HMAC credential check against the key store.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <memory>
#include <mutex>
#include <optional>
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
#include "federation/KeyStore.h"
#include "federation/LiveRecord.h"
#include "federation/PublicHostAddresses.h"
#include "federation/RegisteredShard.h"
#include "federation/RegistrationFrame.h"

namespace corvith {

class ShardRegistry {
 public:
  // Checks frames against the credentials of `keys` and records heartbeats there. `hostLookup`
  // resolves the shards' public host names.
  ShardRegistry(const ProxyConfig& config, KeyStore& keys, const Clock& clock = Clock::System(),
                PublicHostAddresses::Lookup hostLookup = PublicHostAddresses::SystemLookup);

  // Admits or refuses one frame that arrived from `source`; admitted frames are recorded in the key
  // store and made live. The reason is empty when admitted and may be empty when refused. A frame of an
  // authorised shard changes nothing unless it comes from the shard's place: with a public address on
  // record, `source` and the frame's address must both be among the addresses it names; with none, the
  // frame's address must be `source`. A frame in the signed form must also carry a time within two
  // minutes of ours and a counter above the last one accepted for the shard. Only such a frame signed
  // with the shard's key takes its live entry off (an unflagged one, or one refused by the credential
  // rules), unless the shard is no longer authorised at all. Blocking: looks at the key store (its
  // credentials are held in memory, Credentials()), waits until the heartbeat (or the shard's own
  // leave) is recorded there (errors of the key store propagate) and may resolve the shard's public host.
  std::pair<bool, std::string> TryRegisterOrUpdate(const RegistrationFrame::Frame& frame,
                                                   const boost::asio::ip::address& source);

  // A live record another appliance accepted joins the live list with that appliance's accepted time,
  // so it expires as one accepted here would, without counting as a heartbeat here, and only while
  // its credential is enabled here (when credentials are required); an expired one is ignored. Its
  // counter becomes the shard's last one here, so a copy of that frame sent here is refused. The
  // record's shard becomes the registry's own (its counters are set). The key store's feed calls it; no I/O.
  void AdoptPeerRecord(const LiveRecord& record);
  // Another appliance took the shard's live record away (the shard's own leave): it leaves here too.
  void PeerLeft(std::string_view shardId);

  // The live shards ordered by name ignoring case, after dropping those whose heartbeat has expired.
  // No I/O; the records are the registry's own and later frames refresh them in place.
  std::vector<std::shared_ptr<RegisteredShard>> GetActiveShards();
  using ShardList = std::shared_ptr<const std::vector<std::shared_ptr<RegisteredShard>>>;
  // The same list, shared: it is sorted again only after the live list changed, so a login's read of it
  // copies nothing. Never null.
  ShardList ActiveShardList();

  // Removes (and logs) every shard whose last heartbeat is older than HeartbeatTimeoutSeconds.
  void PruneExpiredShards();

  // Empty and blank names are reserved, as is any name containing an official shard name.
  bool IsReservedName(std::string_view name) const;

  // Checks the shard id, its authorised name and the signature against the key store (blocking).
  std::pair<bool, std::string> VerifyFederationCredential(std::string_view shardId, std::string_view shardName,
                                                          std::string_view signature) const;

  // The appliance's counters; a frame of an authorised shard counts as its heartbeat, accepted or refused.
  ApplianceStatistics& Statistics() { return statistics_; }

  // The key store's credentials as this registry checks them. Whenever they change, live shards that
  // are no longer authorised (revoked or deleted) leave the list at once.
  CredentialCache& Credentials() { return credentials_; }

 private:
  // The shard's credential in the key store's current version (blocking: refreshes the credentials).
  std::optional<ShardCredential> FindCredential(std::string_view shardId) const;
  // What an authorised shard's frame earns when credentials are required.
  struct Verdict {
    bool Admitted = false;
    bool TakesOff = false;  // the shard's own leave, or its own frame refused by the credential rules
    std::string Reason;     // why it is refused (empty for the old form's unflagged frames)
  };
  Verdict Judge(const ShardCredential& credential, const RegistrationFrame::Frame& frame,
                const boost::asio::ip::address& source);
  // Whether the frame's address, its source and its login port are the shard's (see TryRegisterOrUpdate).
  std::pair<bool, std::string> AuthorisePlace(const ShardCredential& credential, const RegisteredShard& shard,
                                              const boost::asio::ip::address& source);
  // Why a signed frame's time is refused; empty when it is within the allowed clock difference.
  std::string CheckFrameTime(std::int64_t unixSeconds) const;
  // Takes the frame's counter as the shard's last one when it is above it; false for a repeated frame.
  bool AdvanceCounter(std::string_view shardId, std::uint64_t counter);
  void Remove(std::string_view shardId);
  // False, adding nothing, when credentials are required and the shard's was revoked or deleted since
  // the frame was checked. A record older than the one held changes nothing.
  bool AddOrRefresh(std::shared_ptr<RegisteredShard> shard);
  void WithdrawUnauthorised(const CredentialCache::Credentials& credentials);

  const ProxyConfig& config_;
  KeyStore& keys_;
  const Clock& clock_;
  ApplianceStatistics statistics_;
  PublicHostAddresses hostAddresses_;
  std::mutex mutex_;
  // Keyed by the upper-case form of the shard id, so ids differing only in case share an entry.
  std::unordered_map<std::string, std::shared_ptr<RegisteredShard>> live_;
  // live_ in ActiveShardList's order; null once live_ has changed, until it is next asked for.
  ShardList sorted_;
  // The last counter of a signed frame accepted per shard (same keys); kept only in memory: bridges
  // start theirs at the time in milliseconds, above anything accepted before a restart.
  std::mutex countersMutex_;
  std::unordered_map<std::string, std::uint64_t> lastCounters_;
  // Its changes reach live_ from its first read on. Mutable: checking a credential may refresh it.
  mutable CredentialCache credentials_;
  // Last: the other appliances' live records, which are checked against credentials_.
  KeyStore::Subscription peers_;
};

}  // namespace corvith
