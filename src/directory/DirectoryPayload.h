// The document posted to the directory service: the appliance's public identity, one entry per
// authorised shard and the totals over them.
#pragma once

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/JsonContract.h"
#include "common/UtcTime.h"

namespace corvith {

struct DirectoryAppliance {
  NullableText ApplianceId = std::string();
  NullableText ApplianceName = std::string();
  NullableText Description = std::string();
  NullableText Website = std::string();
  NullableText Discord = std::string();
  bool PublishDirectory = false;
  NullableText PublicHost = std::string();
};
BOOST_DESCRIBE_STRUCT(DirectoryAppliance, (),
                      (ApplianceId, ApplianceName, Description, Website, Discord, PublishDirectory, PublicHost))

struct DirectoryShard {
  std::string ShardId;
  NullableText ShardName = std::string();
  NullableText Description = std::string();
  NullableText Website = std::string();
  NullableText Discord = std::string();
  NullableText Era = std::string();
  NullableText Ruleset = std::string();
  bool Online = false;
  std::int32_t CurrentPlayers = 0;
  std::optional<UtcTime> LastHeartbeatUtc;
  bool PublishDirectory = false;
};
BOOST_DESCRIBE_STRUCT(DirectoryShard, (),
                      (ShardId, ShardName, Description, Website, Discord, Era, Ruleset, Online, CurrentPlayers,
                       LastHeartbeatUtc, PublishDirectory))

struct DirectoryPayload {
  DirectoryAppliance Appliance;
  std::vector<DirectoryShard> Shards;
  std::int32_t TotalPlayers = 0;
  std::int32_t OnlineShards = 0;
  std::int32_t RegisteredShards = 0;
};
BOOST_DESCRIBE_STRUCT(DirectoryPayload, (), (Appliance, Shards, TotalPlayers, OnlineShards, RegisteredShards))

namespace DirectoryJsonContext {

// The payload's JSON text: PascalCase names in field order, two-space indent, CR LF, nulls written.
inline std::string Serialize(const DirectoryPayload& payload) { return Json::ToText(payload, JsonStyles::Directory); }

}  // namespace DirectoryJsonContext
}  // namespace corvith
