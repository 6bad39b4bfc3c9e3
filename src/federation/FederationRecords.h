// The key store's records: the document, the appliance's identity and one authorised shard.
#pragma once

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "common/Crypto.h"
#include "common/JsonContract.h"
#include "common/OrderedIdMap.h"
#include "common/UtcTime.h"

namespace corvith {

inline constexpr const char* kDefaultApplianceName = "Corvith Login Appliance";
inline constexpr const char* kDefaultEmulatorType = "SharedDotNet";

// The initialisers run anew for every object that does not set these fields, so each default-built
// document gets its own new ApplianceId and the clock time of its construction. Text fields start
// as an empty string, which is distinct from null.
struct ApplianceMetadata {
  NullableText ApplianceId = Crypto::NewGuid();
  NullableText ApplianceName = std::string(kDefaultApplianceName);
  NullableText Description = std::string();
  NullableText Website = std::string();
  NullableText Discord = std::string();
  bool PublishDirectory = false;
  UtcTime LastUpdatedUtc = Clock::System().UtcNow();
  NullableText PublicHost = std::string();
};
// Code that walks the description sees only the members listed here, so a field added to the
// struct must be added to this list as well.
BOOST_DESCRIBE_STRUCT(ApplianceMetadata, (),
                      (ApplianceId, ApplianceName, Description, Website, Discord, PublishDirectory, LastUpdatedUtc,
                       PublicHost))

struct ShardCredential {
  NullableText ShardName = std::string();
  NullableText Description = std::string();
  NullableText Website = std::string();
  NullableText Discord = std::string();
  NullableText Era = std::string();
  NullableText Ruleset = std::string();
  // Starts true for a shard, while the appliance's own flag of the same name starts false.
  bool PublishDirectory = true;
  NullableText SecretKey = std::string();
  NullableText EmulatorType = std::string(kDefaultEmulatorType);
  NullableText PublicIp = std::string();
  std::int32_t LoginPort = 2593;
  std::int32_t GamePort = 2593;
  bool Enabled = true;
  std::optional<UtcTime> LastHeartbeatUtc;
  // The full byte range fits, not just 0 to 100: a frame's load is accepted from 0 to 255.
  std::uint8_t LastLoadPercent = 0;
  std::uint16_t CurrentPlayers = 0;
};
BOOST_DESCRIBE_STRUCT(ShardCredential, (),
                      (ShardName, Description, Website, Discord, Era, Ruleset, PublishDirectory, SecretKey,
                       EmulatorType, PublicIp, LoginPort, GamePort, Enabled, LastHeartbeatUtc, LastLoadPercent,
                       CurrentPlayers))

struct FederationKeysDocument {
  ApplianceMetadata Appliance;
  // A credential has no id field, so one handed around without its map entry does not say which
  // shard it belongs to.
  OrderedIdMap<ShardCredential> Shards;
};
BOOST_DESCRIBE_STRUCT(FederationKeysDocument, (), (Appliance, Shards))

}  // namespace corvith
