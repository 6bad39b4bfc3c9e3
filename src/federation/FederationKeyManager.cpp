#include "federation/FederationKeyManager.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/BatchedCommits.h"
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

// The observers of this process's replacements. Its lock is held while they are told, so an observer
// that goes away waits for a call under way to it.
struct Observers {
  std::mutex Mutex;
  std::vector<const std::function<void(const Written&)>*> List;
};

Observers& WriteObservers() {
  static Observers observers;
  return observers;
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
struct Taken {
  FederationKeysDocument Document;
  bool LastWritten = false;  // the document this process wrote last, not changed by anyone since
};

Taken TakeDocument(const std::filesystem::path& path) {
  auto bytes = Files::ReadAll(path);
  if (!bytes) return {};
  {
    LastWrittenCache& cache = Cache();
    std::lock_guard guard(cache.Mutex);
    if (cache.Holds(path, *bytes)) return {std::move(*std::exchange(cache.Last, std::nullopt)).Document, true};
  }
  return {ParseFile(path, *bytes)};
}

void TellObservers(const Written& written) {
  Observers& observers = WriteObservers();
  std::lock_guard guard(observers.Mutex);
  for (const auto* observe : observers.List) (*observe)(written);
}

// Stamps, serialises and writes the document, keeps it as the last written and tells the observers
// (caller holds a StoreGuard).
void Store(const std::filesystem::path& path, FederationKeysDocument&& document,
           bool credentialsMayHaveChanged = true) {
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
  const auto identity = Files::IdentityOf(path);
  const FederationKeysDocument* written = nullptr;
  {
    std::lock_guard guard(cache.Mutex);
    cache.Last = LastWritten{path, std::move(bytes), std::move(document)};
    written = &cache.Last->Document;
  }
  // Only writers replace the cached document, and they wait for this one's StoreGuard.
  TellObservers({path, *written, identity, credentialsMayHaveChanged});
}

struct Heartbeat {
  std::filesystem::path Path;
  std::string ShardId;
  UtcTime HeartbeatUtc;
  std::uint8_t LoadPercent = 0;
  std::uint16_t CurrentPlayers = 0;
};
using HeartbeatCommits = BatchedCommits<Heartbeat>;

// Sets each named credential's heartbeat fields; ids the store does not know are skipped, and a
// batch that names none of its shards writes nothing.
void WriteHeartbeats(const std::filesystem::path& path, const std::vector<HeartbeatCommits::Pending*>& heartbeats) {
  StoreGuard guard(path);
  auto [document, lastWritten] = TakeDocument(path);
  bool changed = false;
  for (const auto* pending : heartbeats) {
    ShardCredential* shard = document.Shards.Find(pending->Value.ShardId);
    if (shard == nullptr) continue;
    shard->LastHeartbeatUtc = pending->Value.HeartbeatUtc;
    shard->LastLoadPercent = pending->Value.LoadPercent;
    shard->CurrentPlayers = pending->Value.CurrentPlayers;
    changed = true;
  }
  if (changed) Store(path, std::move(document), !lastWritten);
}

// Heartbeats recorded together share one replacement of their file: one read and at most one
// replacement per key-store file in the batch, applied in arrival order.
HeartbeatCommits& Heartbeats() {
  static HeartbeatCommits commits([](const std::vector<HeartbeatCommits::Pending*>& batch) {
    std::vector<bool> taken(batch.size());
    for (std::size_t first = 0; first < batch.size(); ++first) {
      if (taken[first]) continue;
      std::vector<HeartbeatCommits::Pending*> sameFile;
      for (std::size_t i = first; i < batch.size(); ++i) {
        if (taken[i] || batch[i]->Value.Path != batch[first]->Value.Path) continue;
        taken[i] = true;
        sameFile.push_back(batch[i]);
      }
      try {
        WriteHeartbeats(batch[first]->Value.Path, sameFile);
      } catch (...) {
        for (auto* pending : sameFile) pending->Error = std::current_exception();
      }
    }
  });
  return commits;
}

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

WriteObserver::WriteObserver(std::function<void(const Written&)> observe) : observe_(std::move(observe)) {
  Observers& observers = WriteObservers();
  std::lock_guard guard(observers.Mutex);
  observers.List.push_back(&observe_);
}

WriteObserver::~WriteObserver() {
  Observers& observers = WriteObservers();
  std::lock_guard guard(observers.Mutex);
  std::erase(observers.List, &observe_);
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
  Heartbeats().Commit({path, std::string(shardId), heartbeatUtc, loadPercent, currentPlayers});
}

bool Change(const std::filesystem::path& path, const std::function<bool(FederationKeysDocument&)>& change) {
  StoreGuard guard(path);
  auto document = TakeDocument(path).Document;
  if (!change(document)) return false;
  Store(path, std::move(document));
  return true;
}

}  // namespace corvith::FederationKeyManager
