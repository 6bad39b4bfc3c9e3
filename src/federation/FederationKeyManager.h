// Operations on the federation key store file: every call reads the whole file and, when it changes
// something, replaces the whole file. A change holds StoreGuard from its read to its replacement.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// Removes the temporary files a replacement of the store left behind when its process died (see
// Files::RemoveLeftoverTemporaries), under StoreGuard; returns how many.
std::size_t RemoveLeftoverTemporaries(const std::filesystem::path& path);

// The document in the file; a new default document (not written) when there is no file or it holds null.
// Throws on an unreadable file or content that does not fit the contract.
FederationKeysDocument Load(const std::filesystem::path& path);

// Stamps document.Appliance.LastUpdatedUtc with the current time and replaces the file atomically.
void Save(const std::filesystem::path& path, FederationKeysDocument& document);

// The key-store text of a document (two-space indent, CR LF, non-ASCII as \u escapes).
std::string Serialize(const FederationKeysDocument& document);
FederationKeysDocument Deserialize(std::string_view bytes);

// Returns once a replacement of the file that holds this heartbeat has finished; heartbeats recorded
// at the same time share one replacement. Never call it while holding a StoreGuard.
void RecordHeartbeat(const std::filesystem::path& path, std::string_view shardId, UtcTime heartbeatUtc,
                     std::uint8_t loadPercent, std::uint16_t currentPlayers);
std::string AddOrRotateShard(const std::filesystem::path& path, std::string_view shardId, std::string_view shardName);
bool RevokeShard(const std::filesystem::path& path, std::string_view shardId);
bool RestoreShard(const std::filesystem::path& path, std::string_view shardId);
bool DeleteShard(const std::filesystem::path& path, std::string_view shardId);
std::optional<ShardCredential> GetShard(const std::filesystem::path& path, std::string_view shardId);

struct ShardMetadata {
  NullableText Description, Website, Discord, Era, Ruleset, EmulatorType, PublicIp;
  std::int32_t LoginPort = 2593;
  std::int32_t GamePort = 2593;
};
bool UpdateShardMetadata(const std::filesystem::path& path, std::string_view shardId, const ShardMetadata& metadata);
// Replaces the shard's metadata as UpdateShardMetadata does, on a document the caller loads and saves.
void ApplyShardMetadata(ShardCredential& shard, const ShardMetadata& metadata);

}  // namespace corvith::FederationKeyManager
