#include "federation/RegistrationFrame.h"

#include <array>
#include <optional>

#include "common/Text.h"

namespace corvith::RegistrationFrame {
namespace {

constexpr std::size_t kFieldCount = 11;

// Splits at every '|', keeping empty fields; false when the count is not exactly kFieldCount.
bool SplitFields(std::string_view line, std::array<std::string_view, kFieldCount>& fields) {
  std::size_t count = 0;
  for (;;) {
    const auto bar = line.find('|');
    if (count == kFieldCount) return false;
    fields[count++] = line.substr(0, bar);
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  return count == kFieldCount;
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

}  // namespace

bool ParseFederatedFlag(std::string_view field) { return field == "1" || Text::EqualsIgnoreCase(field, "true"); }

std::variant<Frame, std::string> Parse(std::string_view line) {
  std::array<std::string_view, kFieldCount> fields;
  if (!SplitFields(line, fields) || fields[0] != "REG") return std::string(kMalformedReply);

  const auto address = ParseAddress(fields[3]);
  const auto loginPort = Text::ParseInt32(fields[4]);
  const auto gamePort = Text::ParseInt32(fields[5]);
  const auto load = Text::ParseInteger(fields[6], 0, 255);
  const auto players = Text::ParseInteger(fields[7], 0, 65535);
  const auto timeZone = Text::ParseInteger(fields[8], 0, 255);
  if (!address || !loginPort || !gamePort || !load || !players || !timeZone) {
    return std::string(kInvalidFieldsReply);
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
  return Frame{std::move(shard), std::string(Text::Trim(fields[10]))};
}

std::string Reply(bool admitted, std::string_view reason) {
  return admitted ? std::string("OK") : "ERR|" + std::string(reason);
}

}  // namespace corvith::RegistrationFrame
