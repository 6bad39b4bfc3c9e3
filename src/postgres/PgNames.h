// The names every appliance on one database agrees on: notification channels and advisory lock keys.
#pragma once

#include <cstdint>

namespace corvith::PgNames {

// Notification channels, raised by the schema's triggers when a row changes. Each payload is the
// changed row's id (a shard's id, a user's number, the appliance's id), never anything secret.
inline constexpr const char* kShardsChannel = "corvith_shards";
inline constexpr const char* kLiveShardsChannel = "corvith_live_shards";
inline constexpr const char* kUsersChannel = "corvith_users";
inline constexpr const char* kApplianceChannel = "corvith_appliance";

// Session-level advisory lock keys ("Corvit" and a number, so that they stand out in pg_locks).
// Held while one appliance migrates the schema.
inline constexpr std::int64_t kSchemaMigrationLock = 0x436F727669740001;
// Held by the one appliance that publishes to the directory.
inline constexpr std::int64_t kDirectoryPublisherLock = 0x436F727669740002;
// Transaction-level: held by each change of the key store's shards and appliance record, from its
// read to its commit, so that changes by several appliances never undo one another.
inline constexpr std::int64_t kKeyStoreChangeLock = 0x436F727669740003;

}  // namespace corvith::PgNames
