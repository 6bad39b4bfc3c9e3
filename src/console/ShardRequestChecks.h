// The checks that the authorise and edit routes apply to a shard's fields before anything is stored,
// each answered with a message in words that names the field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/JsonContract.h"
#include "console/HostNormalization.h"
#include "federation/FederationRecords.h"
#include "federation/KeyStore.h"

namespace corvith::ShardRequestChecks {

struct Fields {
  const NullableText& ShardName;
  const NullableText& PublicIp;
  const NullableText& Website;
  std::int32_t LoginPort;
  std::int32_t GamePort;
};

// Why these fields cannot be stored (400), or nothing. A missing name answers "ShardName is required.";
// a name holding an official shard name, which the registry would refuse, is refused here already.
std::optional<std::string> Problem(const Fields& fields);

// Why `name` cannot go to the shard `shardId` (409): another shard shows the same name to players
// (ignoring letter case and surrounding blanks).
std::optional<std::string> NameTaken(const FederationKeysDocument& document, std::string_view shardId,
                                     std::string_view name);

// The details of an authorise or edit request as the key store keeps them (the address normalised).
template <class Request>
ShardMetadata MetadataOf(const Request& request) {
  return {.Description = request.Description,
          .Website = request.Website,
          .Discord = request.Discord,
          .Era = request.Era,
          .Ruleset = request.Ruleset,
          .EmulatorType = request.EmulatorType,
          .PublicIp = NormalizeHostOrIp(request.PublicIp),
          .LoginPort = request.LoginPort,
          .GamePort = request.GamePort};
}

}  // namespace corvith::ShardRequestChecks
