/*
 * Turns one received line into a Frame or an error reply, and builds signed lines and replies for
 * the opposite direction. Parse splits the line into views, picks the form from field count and
 * tag together, and converts the address and numeric fields before it creates the shard record, so
 * a bad field never leaves a half-filled one. The signature is carried along unchecked: a returned
 * frame is well formed, not yet authenticated. ComposeSigned writes the same field order that
 * Parse reads by index, so the two must change together.
 */
#include "federation/RegistrationFrame.h"

#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>

#include "common/Crypto.h"
#include "common/Text.h"

namespace corvith::RegistrationFrame {
namespace {

// Both counts include the tag and the trailing signature; the signed count also sizes the Fields
// array.
constexpr std::size_t kLegacyFieldCount = 11;
constexpr std::size_t kSignedFieldCount = 13;
constexpr std::string_view kLegacyTag = "REG";
constexpr std::string_view kSignedTag = "REG2";

using Fields = std::array<std::string_view, kSignedFieldCount>;

// Splits at every '|', keeping empty fields; the number of fields, or 0 when there are more than fit.
std::size_t SplitFields(std::string_view line, Fields& fields) {
  std::size_t count = 0;
  for (;;) {
    const auto bar = line.find('|');
    // Tested before storing, so a 13th field still fits and a 14th gives 0, which matches neither
    // form. "a||b" gives 3 fields, the middle one empty.
    if (count == fields.size()) return 0;
    fields[count++] = line.substr(0, bar);
    if (bar == std::string_view::npos) return count;
    line.remove_prefix(bar + 1);
  }
}

// Standard IPv4 dotted decimal or IPv6 text, nothing around it.
std::optional<boost::asio::ip::address> ParseAddress(std::string_view field) {
  // The address parser reads a C string, so an embedded NUL would hide whatever follows it.
  if (field.find('\0') != std::string_view::npos) return std::nullopt;
  boost::system::error_code error;
  auto address = boost::asio::ip::make_address(std::string(field), error);
  if (error) return std::nullopt;
  return address;
}

// Decimal digits only, up to `max`: bridges write these two fields themselves, never by hand.
std::optional<std::uint64_t> ParseDigits(std::string_view field, std::uint64_t max) {
  if (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // A number too big for 64 bits fails in from_chars instead of wrapping; one that fits but
  // exceeds `max` fails the last test. With the int64 limit, 9223372036854775808 parses and is
  // then refused.
  if (error != std::errc() || end != field.data() + field.size() || value > max) return std::nullopt;
  return value;
}

std::optional<std::int32_t> ParsePort(std::string_view field) {
  const auto port = Text::ParseInteger(field, 1, 65535);
  return port ? std::optional<std::int32_t>(static_cast<std::int32_t>(*port)) : std::nullopt;
}

void RequireLineSafe(std::string_view text, const char* what) {
  // A stray '|' would shift every later field by one, and a line break would end the frame early.
  if (text.find_first_of("|\r\n") != std::string_view::npos) {
    throw std::invalid_argument(std::string(what) + " cannot hold '|' or a line break in a registration frame");
  }
}

}  // namespace

bool ParseFederatedFlag(std::string_view field) { return field == "1" || Text::EqualsIgnoreCase(field, "true"); }

std::variant<Frame, std::string> Parse(std::string_view line) {
  Fields fields;
  const std::size_t count = SplitFields(line, fields);
  // Once either form matches, at least 11 fields are filled, so indexes up to 9 can be read for
  // both. Index 10 is the signature in the old form but the time in the signed one.
  const bool legacy = count == kLegacyFieldCount && fields[0] == kLegacyTag;
  const bool signedForm = count == kSignedFieldCount && fields[0] == kSignedTag;
  if (!legacy && !signedForm) return std::string(kMalformedReply);

  const auto address = ParseAddress(fields[3]);
  const auto loginPort = ParsePort(fields[4]);
  const auto gamePort = ParsePort(fields[5]);
  const auto load = Text::ParseInteger(fields[6], 0, 255);
  const auto players = Text::ParseInteger(fields[7], 0, 65535);
  const auto timeZone = Text::ParseInteger(fields[8], 0, 255);
  if (!address || !loginPort || !gamePort || !load || !players || !timeZone) {
    return std::string(kInvalidFieldsReply);
  }

  Frame frame;
  if (signedForm) {
    const auto unixSeconds = ParseDigits(fields[10], std::numeric_limits<std::int64_t>::max());
    const auto counter = ParseDigits(fields[11], std::numeric_limits<std::uint64_t>::max());
    if (!unixSeconds || !counter) return std::string(kInvalidFieldsReply);
    frame.Form = FrameForm::Signed;
    frame.UnixSeconds = static_cast<std::int64_t>(*unixSeconds);
    frame.Counter = *counter;
    // Cut from the line as received, not rebuilt from the trimmed fields below, because a single
    // changed space would give a different signature. For a line ending in "|42|ABCD" the text
    // ends in "|42".
    frame.SignedText = std::string(line.substr(0, line.rfind('|')));
  }

  auto shard = std::make_shared<RegisteredShard>();
  shard->ShardId = Text::Trim(fields[1]);
  shard->ShardName = Text::Trim(fields[2]);
  shard->PublicIp = *address;
  shard->LoginPort = *loginPort;
  shard->GamePort = *gamePort;
  shard->LoadPercent = static_cast<std::uint8_t>(*load);
  shard->CurrentPlayers = static_cast<std::uint16_t>(*players);
  shard->TimeZone = static_cast<std::uint8_t>(*timeZone);
  shard->IsFederated = ParseFederatedFlag(fields[9]);
  frame.Shard = std::move(shard);
  // The last field is index 10 in the old form and 12 in the signed one.
  frame.Signature = Text::Trim(fields[count - 1]);
  return frame;
}

std::string Sign(std::string_view signedText, std::string_view secret) {
  return Crypto::HexUpper(Crypto::HmacSha256(secret, signedText));
}

std::string ComposeSigned(const SignedFrameFields& fields, std::string_view secret) {
  RequireLineSafe(fields.ShardId, "A shard id");
  RequireLineSafe(fields.ShardName, "A shard name");
  RequireLineSafe(fields.PublicIp, "A public address");
  // to_string promotes the byte-sized load and time zone to int, so 65 is written as "65" and not
  // as the letter A.
  std::string line = std::string(kSignedTag) + "|" + fields.ShardId + "|" + fields.ShardName + "|" + fields.PublicIp +
                     "|" + std::to_string(fields.LoginPort) + "|" + std::to_string(fields.GamePort) + "|" +
                     std::to_string(fields.LoadPercent) + "|" + std::to_string(fields.CurrentPlayers) + "|" +
                     std::to_string(fields.TimeZone) + "|" + (fields.IsFederated ? "1" : "0") + "|" +
                     std::to_string(fields.UnixSeconds) + "|" + std::to_string(fields.Counter);
  // Signed before the last bar is added, which is exactly the text Parse recovers by cutting at
  // the last '|'.
  return line + "|" + Sign(line, secret);
}

std::string Reply(bool admitted, std::string_view reason) {
  return admitted ? std::string("OK") : "ERR|" + std::string(reason);
}

}  // namespace corvith::RegistrationFrame
