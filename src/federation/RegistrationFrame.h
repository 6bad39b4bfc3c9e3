// The registration wire format: one frame line parsed into a live-shard record and its signature, and
// the reply lines. Pure text handling, no I/O.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "federation/RegisteredShard.h"

namespace corvith::RegistrationFrame {

inline constexpr std::string_view kMalformedReply = "ERR|Malformed registration frame";
inline constexpr std::string_view kInvalidFieldsReply = "ERR|Invalid numeric or IP fields";

struct Frame {
  std::shared_ptr<RegisteredShard> Shard;
  std::string Signature;
};

// The frame carried by `line` (UTF-8, without its line break), or the error reply it earns.
std::variant<Frame, std::string> Parse(std::string_view line);

// Field 10: exactly "1", or "true" in any letter case; anything else is false.
bool ParseFederatedFlag(std::string_view field);

// "OK", or "ERR|" followed by the refusal reason (possibly empty).
std::string Reply(bool admitted, std::string_view reason);

}  // namespace corvith::RegistrationFrame
