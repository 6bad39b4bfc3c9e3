// The registration wire format: one frame line parsed into a live-shard record and its signature, the
// composing of signed frames, and the reply lines. Pure text handling, no I/O.
//
// Two forms are read. The old one (11 fields, tag "REG") is signed over "id:name" only, so every frame
// of a shard carries the same signature. The signed one (13 fields, tag "REG2") adds the Unix time in
// seconds and a counter that grows with every frame, and is signed over the whole line before its last
// "|": a captured frame cannot be changed, and the time and counter keep it from being sent again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "federation/FrameForm.h"
#include "federation/RegisteredShard.h"

namespace corvith::RegistrationFrame {

inline constexpr std::string_view kMalformedReply = "ERR|Malformed registration frame";
inline constexpr std::string_view kInvalidFieldsReply = "ERR|Invalid numeric or IP fields";

struct Frame {
  std::shared_ptr<RegisteredShard> Shard;
  std::string Signature;
  FrameForm Form = FrameForm::Legacy;
  // The signed form only: the frame's Unix time in seconds, its counter, and the text its signature covers.
  std::int64_t UnixSeconds = 0;
  std::uint64_t Counter = 0;
  std::string SignedText;
};

// What a bridge puts in a signed frame.
struct SignedFrameFields {
  std::string ShardId;
  std::string ShardName;
  std::string PublicIp;  // IPv4 dotted decimal or IPv6 text
  std::int32_t LoginPort = 0;
  std::int32_t GamePort = 0;
  std::uint8_t LoadPercent = 0;
  std::uint16_t CurrentPlayers = 0;
  std::uint8_t TimeZone = 0;
  bool IsFederated = true;  // false: the shard leaves the live list
  std::int64_t UnixSeconds = 0;
  std::uint64_t Counter = 0;
};

// The frame carried by `line` (UTF-8, without its line break), or the error reply it earns.
std::variant<Frame, std::string> Parse(std::string_view line);

// The signed frame line (without its line break) for `fields`, signed with the shard's secret text.
// Throws std::invalid_argument when a text field holds "|", CR or LF, which the line cannot carry.
std::string ComposeSigned(const SignedFrameFields& fields, std::string_view secret);

// The signature of a signed frame: upper-case hex of HMAC-SHA256 over `signedText`, keyed by the bytes
// of the secret text.
std::string Sign(std::string_view signedText, std::string_view secret);

// Field 10: exactly "1", or "true" in any letter case; anything else is false.
bool ParseFederatedFlag(std::string_view field);

// "OK", or "ERR|" followed by the refusal reason (possibly empty).
std::string Reply(bool admitted, std::string_view reason);

}  // namespace corvith::RegistrationFrame
