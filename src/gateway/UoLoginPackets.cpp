#include "gateway/UoLoginPackets.h"

#include <algorithm>

#include "common/Console.h"
#include "common/PeerAddress.h"
#include "federation/RegisteredShard.h"

namespace corvith::UoLoginPackets {
namespace {

constexpr std::uint8_t kServerListFlags = 0x5D;
constexpr std::size_t kNameFieldLength = 32;

// Needs two bytes at `offset`; bits above the low 16 are dropped. 300 is stored as 0x01 0x2C.
void WriteUInt16(Bytes& packet, std::size_t offset, std::size_t value) {
  packet[offset] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  packet[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// The name as 7-bit ASCII: each character outside it (one UTF-8 sequence, or a stray byte) becomes '?'.
std::string AsciiName(std::string_view name) {
  std::string ascii;
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<std::uint8_t>(name[i++]);
    if (byte < 0x80) {
      ascii.push_back(static_cast<char>(byte));
      continue;
    }
    ascii.push_back('?');
    // A lead byte takes its continuation bytes with it, so C3 A9 gives one '?', while a stray 0x80
    // to 0xBF gets its own.
    if (byte >= 0xC0) {
      while (i < name.size() && (static_cast<std::uint8_t>(name[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return ascii;
}

// For IPv6 only the last four bytes fit the field; in an IPv4-mapped address they are the IPv4
// address.
std::array<std::uint8_t, 4> Ipv4Bytes(const boost::asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_bytes();
  const auto v6 = address.to_v6().to_bytes();
  return {v6[12], v6[13], v6[14], v6[15]};
}

}  // namespace

// The declared length includes the header; a shorter one gives 0, since the unsigned subtraction
// would wrap to a huge count.
std::size_t ServerListBodyLength(std::uint8_t lengthHigh, std::uint8_t lengthLow) {
  const std::size_t length = lengthHigh * 256u + lengthLow;
  return length > kShardServerListHeaderLength ? length - kShardServerListHeaderLength : 0;
}

Bytes BuildServerList(const std::vector<std::shared_ptr<RegisteredShard>>& shards) {
  const std::size_t count = std::min(shards.size(), kMaxServerListEntries);
  const std::size_t length = kServerListHeaderLength + kServerListEntryLength * count;
  Bytes packet(length, 0);
  packet[0] = kServerListId;
  WriteUInt16(packet, 1, length);
  packet[3] = kServerListFlags;
  WriteUInt16(packet, 4, count);
  for (std::size_t k = 0; k < count; ++k) {
    const RegisteredShard& shard = *shards[k];
    const std::size_t entry = kServerListHeaderLength + kServerListEntryLength * k;
    WriteUInt16(packet, entry, k);
    const std::string name = AsciiName(shard.ShardName);
    std::copy_n(name.begin(), std::min(name.size(), kNameFieldLength - 1), packet.begin() + entry + 2);
    const std::uint8_t load = shard.LoadPercent.load(std::memory_order_relaxed);
    const std::uint8_t timeZone = shard.TimeZone.load(std::memory_order_relaxed);
    packet[entry + 34] = load;
    packet[entry + 35] = timeZone;
    const auto address = Ipv4Bytes(shard.PublicIp);
    std::copy(address.begin(), address.end(), packet.begin() + entry + 36);
    Console::WriteTraceLine({"ServerList -> ", shard.ShardName, " ", AddressText(shard.PublicIp),
                             " TZ:", std::to_string(timeZone), " Load:", std::to_string(load)});
  }
  return packet;
}

Bytes BuildLoginDenied(std::uint8_t reason) { return {kLoginDeniedId, reason}; }

// `entryCount` is the number of entries listed; bytes 1 and 2 select index 258, refused unless
// more than 258 were.
std::optional<std::size_t> SelectedIndex(const ServerSelection& selection, std::size_t entryCount) {
  if (selection[0] != kServerSelectionId) return std::nullopt;
  const std::size_t index = selection[1] * 256u + selection[2];
  if (index >= entryCount) return std::nullopt;
  return index;
}

// Works on a copy: the index becomes 0, the first entry, and the id byte stays.
ServerSelection SelectionForShard(ServerSelection selection) {
  selection[1] = 0;
  selection[2] = 0;
  return selection;
}

// Port bytes 0x0A 0x21 read as 10 * 256 + 33 = 2593.
std::optional<std::string> RelayTarget(const ServerRelay& relay) {
  if (relay[0] != kServerRelayId) return std::nullopt;
  return std::to_string(relay[1]) + "." + std::to_string(relay[2]) + "." + std::to_string(relay[3]) + "." +
         std::to_string(relay[4]) + ":" + std::to_string(relay[5] * 256u + relay[6]);
}

}  // namespace corvith::UoLoginPackets
