#include "federation/FederationKeyManager.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/Files.h"
#include "common/Text.h"

namespace corvith::FederationKeyManager {
namespace {

// The process's side of StoreGuard: the re-entrant lock that admits one writer at a time, how deeply
// that writer holds it, and the file lock of its outermost guard.
struct HeldStore {
  std::recursive_mutex Writer;
  int Depth = 0;
  std::filesystem::path Store;
  std::optional<Files::FileLock> FileLock;
};

HeldStore& Held() {
  static HeldStore held;
  return held;
}

// The document last written, with its exact bytes. Every read still reads the whole file; when the
// bytes are the ones written last, the document they encode is known and parsing them again is skipped.
// Any change to the file by anyone else changes its bytes and makes the next read parse it. It has a
// lock of its own, held only briefly, so that reads never wait for a writer that waits for the file lock.
struct LastWritten {
  std::filesystem::path Path;
  std::string Bytes;
  FederationKeysDocument Document;
};

struct LastWrittenCache {
  std::mutex Mutex;
  std::optional<LastWritten> Last;

  bool Holds(const std::filesystem::path& path, const std::string& bytes) const {
    return Last && Last->Path == path && Last->Bytes == bytes;
  }
};

LastWrittenCache& Cache() {
  static LastWrittenCache cache;
  return cache;
}

FederationKeysDocument ParseFile(const std::filesystem::path& path, std::string_view bytes) {
  try {
    return Deserialize(bytes);
  } catch (const std::exception& error) {
    throw std::runtime_error("The key store '" + path.string() + "' is not a valid key-store document: " +
                             error.what());
  }
}

// Calls `read` with the file's document. A read alone needs no file lock: replacements are atomic.
template <class Read>
auto ReadDocument(const std::filesystem::path& path, Read read) {
  auto bytes = Files::ReadAll(path);
  if (!bytes) return read(FederationKeysDocument{});
  {
    LastWrittenCache& cache = Cache();
    std::lock_guard guard(cache.Mutex);
    if (cache.Holds(path, *bytes)) return read(cache.Last->Document);
  }
  return read(ParseFile(path, *bytes));
}

// The file's document, to be changed and written back (caller holds a StoreGuard).
FederationKeysDocument TakeDocument(const std::filesystem::path& path) {
  auto bytes = Files::ReadAll(path);
  if (!bytes) return FederationKeysDocument{};
  {
    LastWrittenCache& cache = Cache();
    std::lock_guard guard(cache.Mutex);
    if (cache.Holds(path, *bytes)) return std::move(*std::exchange(cache.Last, std::nullopt)).Document;
  }
  return ParseFile(path, *bytes);
}

// Stamps, serialises and writes the document, and keeps it as the last written (caller holds a
// StoreGuard).
void Store(const std::filesystem::path& path, FederationKeysDocument&& document) {
  document.Appliance.LastUpdatedUtc = Clock::System().UtcNow();
  LastWrittenCache& cache = Cache();
  std::size_t sizeHint = 0;
  {
    std::lock_guard guard(cache.Mutex);
    if (cache.Last) sizeHint = cache.Last->Bytes.size() + 4096;
    cache.Last.reset();
  }
  // The file keeps about the size it had, so the text is written into one buffer of that size.
  auto bytes = Json::ToText(document, JsonStyles::KeyStore, sizeHint);
  Files::ReplaceAtomically(path, bytes);
  std::lock_guard guard(cache.Mutex);
  cache.Last = LastWritten{path, std::move(bytes), std::move(document)};
}

// Runs `change` on the shard under the lock and saves; false, writing nothing, when it is absent.
template <class Change>
bool ChangeShard(const std::filesystem::path& path, std::string_view shardId, Change change) {
  StoreGuard guard(path);
  auto document = TakeDocument(path);
  ShardCredential* shard = document.Shards.Find(shardId);
  if (shard == nullptr) return false;
  change(*shard);
  Store(path, std::move(document));
  return true;
}

// Heartbeats that arrive while a write is under way are written together by the next one, so many
// shards share one file replacement. Every caller still returns only after a replacement that holds
// its heartbeat has finished (or with the error that replacement raised).
class HeartbeatCommits {
 public:
  struct Heartbeat {
    std::filesystem::path Path;
    std::string ShardId;
    UtcTime HeartbeatUtc;
    std::uint8_t LoadPercent = 0;
    std::uint16_t CurrentPlayers = 0;
  };

  static HeartbeatCommits& Instance() {
    static HeartbeatCommits commits;
    return commits;
  }

  void Record(Heartbeat heartbeat) {
    Pending mine{std::move(heartbeat)};
    std::unique_lock lock(mutex_);
    queue_.push_back(&mine);
    while (!mine.Done) {
      if (writing_) {
        written_.wait(lock);
        continue;
      }
      writing_ = true;
      auto batch = std::exchange(queue_, {});
      lock.unlock();
      Write(batch);
      lock.lock();
      writing_ = false;
      for (Pending* pending : batch) pending->Done = true;
      written_.notify_all();
    }
    if (mine.Error) std::rethrow_exception(mine.Error);
  }

 private:
  struct Pending {
    Heartbeat Beat;
    bool Done = false;
    std::exception_ptr Error;
  };

  // One read and at most one replacement per key-store file in the batch, applied in arrival order.
  static void Write(const std::vector<Pending*>& batch) {
    std::vector<bool> taken(batch.size());
    for (std::size_t first = 0; first < batch.size(); ++first) {
      if (taken[first]) continue;
      std::vector<Pending*> sameFile;
      for (std::size_t i = first; i < batch.size(); ++i) {
        if (taken[i] || batch[i]->Beat.Path != batch[first]->Beat.Path) continue;
        taken[i] = true;
        sameFile.push_back(batch[i]);
      }
      try {
        WriteFile(batch[first]->Beat.Path, sameFile);
      } catch (...) {
        for (Pending* pending : sameFile) pending->Error = std::current_exception();
      }
    }
  }

  // Sets each named credential's heartbeat fields; ids the store does not know are skipped, and a
  // batch that names none of its shards writes nothing.
  static void WriteFile(const std::filesystem::path& path, const std::vector<Pending*>& heartbeats) {
    StoreGuard guard(path);
    auto document = TakeDocument(path);
    bool changed = false;
    for (const Pending* pending : heartbeats) {
      ShardCredential* shard = document.Shards.Find(pending->Beat.ShardId);
      if (shard == nullptr) continue;
      shard->LastHeartbeatUtc = pending->Beat.HeartbeatUtc;
      shard->LastLoadPercent = pending->Beat.LoadPercent;
      shard->CurrentPlayers = pending->Beat.CurrentPlayers;
      changed = true;
    }
    if (changed) Store(path, std::move(document));
  }

  std::mutex mutex_;
  std::condition_variable written_;
  std::vector<Pending*> queue_;
  bool writing_ = false;
};

}  // namespace

StoreGuard::StoreGuard(const std::filesystem::path& store) {
  HeldStore& held = Held();
  std::unique_lock lock(held.Writer);
  if (held.Depth == 0) {
    held.FileLock.emplace(store.string() + ".lock");
    held.Store = store;
  } else if (held.Store != store) {
    throw std::logic_error("A key-store guard for '" + held.Store.string() + "' is held; '" + store.string() +
                           "' cannot be locked inside it.");
  }
  ++held.Depth;
  lock.release();
}

StoreGuard::~StoreGuard() {
  HeldStore& held = Held();
  if (--held.Depth == 0) held.FileLock.reset();
  held.Writer.unlock();
}

std::size_t RemoveLeftoverTemporaries(const std::filesystem::path& path) {
  StoreGuard guard(path);
  return Files::RemoveLeftoverTemporaries(path);
}

std::string Serialize(const FederationKeysDocument& document) { return Json::ToText(document, JsonStyles::KeyStore); }

FederationKeysDocument Deserialize(std::string_view bytes) {
  boost::json::monotonic_resource resource;
  const auto json = Json::Parse(Text::DecodeWithByteOrderMark(bytes), &resource);
  FederationKeysDocument document;
  Json::Read(json, document, JsonReadRules{});
  return document;
}

FederationKeysDocument Load(const std::filesystem::path& path) {
  return ReadDocument(path, [](const FederationKeysDocument& document) { return document; });
}

void Save(const std::filesystem::path& path, FederationKeysDocument& document) {
  StoreGuard guard(path);
  document.Appliance.LastUpdatedUtc = Clock::System().UtcNow();
  Store(path, FederationKeysDocument(document));
}

void RecordHeartbeat(const std::filesystem::path& path, std::string_view shardId, UtcTime heartbeatUtc,
                     std::uint8_t loadPercent, std::uint16_t currentPlayers) {
  HeartbeatCommits::Instance().Record({path, std::string(shardId), heartbeatUtc, loadPercent, currentPlayers});
}

std::string AddOrRotateShard(const std::filesystem::path& path, std::string_view shardId, std::string_view shardName) {
  StoreGuard guard(path);
  auto document = TakeDocument(path);
  std::string key;
  if (ShardCredential* shard = document.Shards.Find(shardId)) {
    shard->ShardName = std::string(shardName);
    shard->Enabled = true;
    key = shard->SecretKey.value_or("");
  } else {
    key = Crypto::HexUpper(Crypto::SecureRandomBytes(32));
    ShardCredential credential;
    credential.ShardName = std::string(shardName);
    credential.SecretKey = key;
    credential.Enabled = true;
    document.Shards.Set(std::string(shardId), std::move(credential));
  }
  Store(path, std::move(document));
  return key;
}

bool RevokeShard(const std::filesystem::path& path, std::string_view shardId) {
  return ChangeShard(path, shardId, [](ShardCredential& shard) { shard.Enabled = false; });
}

bool RestoreShard(const std::filesystem::path& path, std::string_view shardId) {
  return ChangeShard(path, shardId, [](ShardCredential& shard) { shard.Enabled = true; });
}

bool DeleteShard(const std::filesystem::path& path, std::string_view shardId) {
  StoreGuard guard(path);
  auto document = TakeDocument(path);
  if (!document.Shards.Erase(shardId)) return false;
  Store(path, std::move(document));
  return true;
}

std::optional<ShardCredential> GetShard(const std::filesystem::path& path, std::string_view shardId) {
  return ReadDocument(path, [&](const FederationKeysDocument& document) -> std::optional<ShardCredential> {
    if (const ShardCredential* shard = document.Shards.Find(shardId)) return *shard;
    return std::nullopt;
  });
}

void ApplyShardMetadata(ShardCredential& shard, const ShardMetadata& metadata) {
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

bool UpdateShardMetadata(const std::filesystem::path& path, std::string_view shardId, const ShardMetadata& metadata) {
  return ChangeShard(path, shardId, [&](ShardCredential& shard) { ApplyShardMetadata(shard, metadata); });
}

}  // namespace corvith::FederationKeyManager
