// Operations on the federation key store file: every call reads the whole file and, when it changes
// something, replaces the whole file. A change holds StoreGuard from its read to its replacement.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/Files.h"
#include "federation/FederationRecords.h"

namespace corvith::FederationKeyManager {

// Held across every read-modify-write of a key-store file: a process-wide re-entrant lock, and for its
// outermost holder an exclusive file lock on "<store>.lock" beside the store, which keeps the
// command-line actions and other processes out meanwhile. Callers that load, change and save a document
// themselves hold it across the three steps. It may wait for another process: take it on a blocking-work
// pool, never on an I/O thread. Nested guards must name the same store.
class StoreGuard {
 public:
  explicit StoreGuard(const std::filesystem::path& store);
  ~StoreGuard();
  StoreGuard(const StoreGuard&) = delete;
  StoreGuard& operator=(const StoreGuard&) = delete;
};

// One replacement of a key-store file by this process, as its observers are told of it.
struct Written {
  const std::filesystem::path& Path;
  const FederationKeysDocument& Document;
  std::optional<Files::FileIdentity> Identity;  // of the file just written
  // False only for a heartbeat record written over this process's own last document: no credential
  // (id, name, key, state, place) differs from that document's.
  bool CredentialsMayHaveChanged = true;
};

// While it lives, `observe` is called after every replacement of a key-store file that this process
// makes, on the writer's thread and while it still holds the StoreGuard (so calls come one at a time, in
// the order of the versions). Writers wait for it: keep it quick, and never make or end a WriteObserver
// in it.
class WriteObserver {
 public:
  explicit WriteObserver(std::function<void(const Written&)> observe);
  ~WriteObserver();
  WriteObserver(const WriteObserver&) = delete;
  WriteObserver& operator=(const WriteObserver&) = delete;

 private:
  std::function<void(const Written&)> observe_;
};

// Removes the temporary files a replacement of the store left behind when its process died (see
// Files::RemoveLeftoverTemporaries), under StoreGuard; returns how many.
std::size_t RemoveLeftoverTemporaries(const std::filesystem::path& path);

// The document in the file; a new default document (not written) when there is no file or it holds null.
// Throws on an unreadable file or content that does not fit the contract.
FederationKeysDocument Load(const std::filesystem::path& path);

// Stamps document.Appliance.LastUpdatedUtc with the current time and replaces the file atomically.
void Save(const std::filesystem::path& path, FederationKeysDocument& document);

// One read-modify-write under StoreGuard: `change` gets the file's document and returns whether to
// save it (as Save does); returns that.
bool Change(const std::filesystem::path& path, const std::function<bool(FederationKeysDocument&)>& change);

// The key-store text of a document (two-space indent, CR LF, non-ASCII as \u escapes).
std::string Serialize(const FederationKeysDocument& document);
FederationKeysDocument Deserialize(std::string_view bytes);

// Returns once a replacement of the file that holds this heartbeat has finished; heartbeats recorded
// at the same time share one replacement. Never call it while holding a StoreGuard.
void RecordHeartbeat(const std::filesystem::path& path, std::string_view shardId, UtcTime heartbeatUtc,
                     std::uint8_t loadPercent, std::uint16_t currentPlayers);

}  // namespace corvith::FederationKeyManager
