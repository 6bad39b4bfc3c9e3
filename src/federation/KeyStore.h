// Where the federation's shard credentials, their heartbeat records and the appliance's settings and
// identity are kept. A store implements the primitives (load, change, heartbeats, refresh); the named
// shard operations are built on them here, once, for every kind of store.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/OrderedIdMap.h"
#include "common/UtcTime.h"
#include "federation/FederationRecords.h"
#include "federation/LiveRecord.h"

namespace corvith {

// The details of a shard that the console sets beside its name.
struct ShardMetadata {
  NullableText Description, Website, Discord, Era, Ruleset, EmulatorType, PublicIp;
  std::int32_t LoginPort = 2593;
  std::int32_t GamePort = 2593;
};

class KeyStore {
 public:
  using Credentials = OrderedIdMap<ShardCredential>;

  // What a subscriber is told: every new version of the credentials, one at a time and in order, and
  // the error when the stored credentials cannot be read; from a store that several appliances share,
  // also the live records the others accepted and the ends of such records (an empty member is not
  // told). Each call reaches the feeds in the order they subscribed, while the store holds its feeds'
  // lock: keep them quick, and never subscribe or end a subscription in one.
  struct Feed {
    std::function<void(const Credentials&)> Changed;
    std::function<void(const std::exception_ptr&)> Unreadable;
    std::function<void(const LiveRecord&)> PeerAccepted;
    std::function<void(std::string_view shardId)> PeerLeft;
  };

  // While it lives, its feed is told; it must end before the store does.
  class Subscription {
   public:
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

   private:
    friend class KeyStore;
    Subscription(KeyStore& store, std::list<Feed>::iterator feed) : store_(store), feed_(feed) {}
    KeyStore& store_;
    std::list<Feed>::iterator feed_;
  };

  KeyStore() = default;
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;
  virtual ~KeyStore() = default;

  // Readies the store for the services, once at start-up (blocking); says on the console what it did.
  virtual void Prepare() = 0;
  // Where the state is kept, as lines for the operator name it.
  virtual std::string Place() const = 0;

  // A consistent snapshot of the whole document; a new default one when nothing is stored yet.
  // Blocking; throws when the store cannot be read.
  virtual FederationKeysDocument Load() const = 0;
  // One read-modify-write of the document, serialised against every other writer of the same store (in
  // this process and in others): `change` gets the current document and returns whether to save it.
  // Saving stamps Appliance.LastUpdatedUtc. Returns what `change` returned. Blocking.
  virtual bool Change(const std::function<bool(FederationKeysDocument&)>& change) = 0;

  // Keeps the heartbeat the registry accepted (its record's LastHeartbeatUtc is when), at least as the
  // heartbeat fields of the shard's credential (an id the store does not know is skipped there), and
  // returns once that is kept. Blocking.
  virtual void RecordHeartbeat(const LiveRecord& record) = 0;
  // A shard's own leave took it off the live list. Blocking.
  virtual void RecordLeave(std::string_view shardId) = 0;

  // Tells the subscribers the stored credentials when another process changed them since the version
  // last told. Blocking; throws (after telling the subscribers) when they cannot be read.
  virtual void Refresh() = 0;

  // Adds `feed` and tells the subscribers the stored credentials (and the others' live records) now
  // (blocking).
  [[nodiscard]] Subscription Subscribe(Feed feed);

  // A new shard gets a random key and is enabled; a known one (ignoring case) is renamed and enabled
  // again, keeping its key. Returns the key.
  std::string AddOrRotateShard(std::string_view shardId, std::string_view shardName);
  // False, writing nothing, for an id the store does not know (ignoring case).
  bool RevokeShard(std::string_view shardId);
  bool RestoreShard(std::string_view shardId);
  bool DeleteShard(std::string_view shardId);
  bool UpdateShardMetadata(std::string_view shardId, const ShardMetadata& metadata);
  std::optional<ShardCredential> GetShard(std::string_view shardId) const;

  // What AddOrRotateShard does, on a document that the caller changes within Change.
  static std::string AddOrRotateShardIn(FederationKeysDocument& document, std::string_view shardId,
                                        std::string_view shardName);
  // What UpdateShardMetadata does to the shard's credential.
  static void ApplyShardMetadata(ShardCredential& shard, const ShardMetadata& metadata);

 protected:
  // Tell every subscriber; the store calls them one version at a time, in order.
  void TellChanged(const Credentials& credentials);
  void TellUnreadable(const std::exception_ptr& error);
  void TellPeerAccepted(const LiveRecord& record);
  void TellPeerLeft(std::string_view shardId);
  // Reads the stored credentials and tells every subscriber, as a new subscriber needs them; a failure
  // is told, not thrown.
  virtual void TellCurrent() = 0;

 private:
  // Runs `change` on the shard within one Change; false, saving nothing, when it is absent.
  bool ChangeShard(std::string_view shardId, const std::function<void(ShardCredential&)>& change);

  std::mutex feedsMutex_;  // held while the feeds are told, so an ending subscription waits for a call to it
  std::list<Feed> feeds_;
};

}  // namespace corvith
