#include "console/ShardRequestChecks.h"

#include "common/Text.h"
#include "console/FieldChecks.h"
#include "console/HostNormalization.h"
#include "federation/ReservedShardNames.h"

namespace corvith::ShardRequestChecks {
namespace {

bool IsPort(std::int32_t port) { return port >= 1 && port <= 65535; }

}  // namespace

std::optional<std::string> Problem(const Fields& fields) {
  if (!fields.ShardName || Text::IsBlank(*fields.ShardName)) return "ShardName is required.";
  // Registration frames separate their fields with "|": a name holding one could never register.
  if (fields.ShardName->find('|') != std::string::npos) return "The shard name cannot contain the character |.";
  // The registry refuses every frame of a name holding an official shard name, as the command line words it.
  if (const std::string* reserved = ReservedShardNames::FindIn(*fields.ShardName)) {
    return "Cannot add '" + *fields.ShardName + "': matches protected official name '" + *reserved + "'.";
  }
  const std::string address = NormalizeHostOrIp(fields.PublicIp);
  // Empty stays allowed: the shard is then admitted from the address its frames come from.
  if (!address.empty() && !FieldChecks::IsHostOrIp(address)) {
    return "The public address must be an IP address or a host name such as shard.example.net, without a port "
           "or path.";
  }
  if (!IsPort(fields.LoginPort)) return "The login port must be a number from 1 to 65535.";
  if (!IsPort(fields.GamePort)) return "The game port must be a number from 1 to 65535.";
  const std::string website = fields.Website ? std::string(Text::Trim(*fields.Website)) : std::string();
  if (!website.empty() && !FieldChecks::IsWebAddress(website)) {
    return "The website must be an address that starts with http:// or https://.";
  }
  return std::nullopt;
}

std::optional<std::string> NameTaken(const FederationKeysDocument& document, std::string_view shardId,
                                     std::string_view name) {
  const std::string_view wanted = Text::Trim(name);
  for (const auto& [id, credential] : document.Shards) {
    if (Text::EqualsIgnoreCase(id, shardId)) continue;
    if (Text::EqualsIgnoreCase(Text::Trim(credential.ShardName.value_or("")), wanted)) {
      return "Shard '" + id + "' is named '" + credential.ShardName.value_or("") +
             "' already: players would see two identical entries. Choose another name.";
    }
  }
  return std::nullopt;
}

}  // namespace corvith::ShardRequestChecks
