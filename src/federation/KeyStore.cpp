#include "federation/KeyStore.h"

#include <utility>

#include "common/Crypto.h"

namespace corvith {

KeyStore::Subscription::~Subscription() {
  std::lock_guard guard(store_.feedsMutex_);
  store_.feeds_.erase(feed_);
}

KeyStore::Subscription KeyStore::Subscribe(Feed feed) {
  std::list<Feed>::iterator added;
  {
    std::lock_guard guard(feedsMutex_);
    added = feeds_.insert(feeds_.end(), std::move(feed));
  }
  try {
    TellCurrent();
  } catch (...) {
    // No subscription came of it: the feed, whose owner goes on without one, is never told again.
    std::lock_guard guard(feedsMutex_);
    feeds_.erase(added);
    throw;
  }
  return Subscription(*this, added);
}

void KeyStore::TellChanged(const Credentials& credentials) {
  std::lock_guard guard(feedsMutex_);
  for (const Feed& feed : feeds_)
    if (feed.Changed) feed.Changed(credentials);
}

void KeyStore::TellUnreadable(const std::exception_ptr& error) {
  std::lock_guard guard(feedsMutex_);
  for (const Feed& feed : feeds_)
    if (feed.Unreadable) feed.Unreadable(error);
}

void KeyStore::TellPeerAccepted(const LiveRecord& record) {
  std::lock_guard guard(feedsMutex_);
  for (const Feed& feed : feeds_)
    if (feed.PeerAccepted) feed.PeerAccepted(record);
}

void KeyStore::TellPeerLeft(std::string_view shardId) {
  std::lock_guard guard(feedsMutex_);
  for (const Feed& feed : feeds_)
    if (feed.PeerLeft) feed.PeerLeft(shardId);
}

std::string KeyStore::AddOrRotateShardIn(FederationKeysDocument& document, std::string_view shardId,
                                         std::string_view shardName) {
  if (ShardCredential* shard = document.Shards.Find(shardId)) {
    shard->ShardName = std::string(shardName);
    shard->Enabled = true;
    return shard->SecretKey.value_or("");
  }
  std::string key = Crypto::HexUpper(Crypto::SecureRandomBytes(32));
  ShardCredential credential;
  credential.ShardName = std::string(shardName);
  credential.SecretKey = key;
  credential.Enabled = true;
  document.Shards.Set(std::string(shardId), std::move(credential));
  return key;
}

void KeyStore::ApplyShardMetadata(ShardCredential& shard, const ShardMetadata& metadata) {
  shard.Description = metadata.Description.value_or("");
  shard.Website = metadata.Website.value_or("");
  shard.Discord = metadata.Discord.value_or("");
  shard.Era = metadata.Era.value_or("");
  shard.Ruleset = metadata.Ruleset.value_or("");
  shard.EmulatorType = metadata.EmulatorType.value_or(kDefaultEmulatorType);
  shard.PublicIp = metadata.PublicIp.value_or("");
  shard.LoginPort = metadata.LoginPort;
  shard.GamePort = metadata.GamePort;
}

std::string KeyStore::AddOrRotateShard(std::string_view shardId, std::string_view shardName) {
  std::string key;
  Change([&](FederationKeysDocument& document) {
    key = AddOrRotateShardIn(document, shardId, shardName);
    return true;
  });
  return key;
}

bool KeyStore::ChangeShard(std::string_view shardId, const std::function<void(ShardCredential&)>& change) {
  return Change([&](FederationKeysDocument& document) {
    ShardCredential* shard = document.Shards.Find(shardId);
    if (shard == nullptr) return false;
    change(*shard);
    return true;
  });
}

bool KeyStore::RevokeShard(std::string_view shardId) {
  return ChangeShard(shardId, [](ShardCredential& shard) { shard.Enabled = false; });
}

bool KeyStore::RestoreShard(std::string_view shardId) {
  return ChangeShard(shardId, [](ShardCredential& shard) { shard.Enabled = true; });
}

bool KeyStore::UpdateShardMetadata(std::string_view shardId, const ShardMetadata& metadata) {
  return ChangeShard(shardId, [&](ShardCredential& shard) { ApplyShardMetadata(shard, metadata); });
}

bool KeyStore::DeleteShard(std::string_view shardId) {
  return Change([&](FederationKeysDocument& document) { return document.Shards.Erase(shardId); });
}

std::optional<ShardCredential> KeyStore::GetShard(std::string_view shardId) const {
  const FederationKeysDocument document = Load();
  if (const ShardCredential* shard = document.Shards.Find(shardId)) return *shard;
  return std::nullopt;
}

}  // namespace corvith
