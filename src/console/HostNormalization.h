// The one rule by which a shard's public address and the appliance's public host are stored.
#pragma once

#include <optional>
#include <string>

namespace corvith {

// Blank or absent: the empty text. Otherwise trimmed, one leading "https://" and then one "http://"
// removed (ASCII case ignored), and every trailing "/" dropped; ports and paths in the middle stay.
std::string NormalizeHostOrIp(const std::optional<std::string>& text);

}  // namespace corvith
