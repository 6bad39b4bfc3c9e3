// The Ultima Online login packets the gateway reads and writes, as pure byte work with no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvith {

struct RegisteredShard;

namespace UoLoginPackets {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kSeedPacketId = 0xEF;
constexpr std::size_t kPlainSeedLength = 4;
constexpr std::size_t kSeedPacketLength = 21;
constexpr std::uint8_t kLoginRequestId = 0x80;
constexpr std::size_t kLoginRequestLength = 62;
constexpr std::uint8_t kServerListId = 0xA8;
constexpr std::size_t kServerListHeaderLength = 6;
constexpr std::size_t kServerListEntryLength = 40;
constexpr std::size_t kShardServerListHeaderLength = 3;
constexpr std::uint8_t kLoginDeniedId = 0x82;
constexpr std::uint8_t kServerSelectionId = 0xA0;
constexpr std::size_t kServerSelectionLength = 3;
constexpr std::uint8_t kServerRelayId = 0x8C;
constexpr std::size_t kServerRelayLength = 11;

// Login denied reasons the gateway sends.
constexpr std::uint8_t kDeniedNoShardLive = 5;
constexpr std::uint8_t kDeniedNoShardAccepted = 3;
// The chosen shard could not complete the hand-off (gone, refusing the renewed login without a login
// denied of its own, or answering with no relay).
constexpr std::uint8_t kDeniedCommunicationProblem = 4;

// The most entries whose total length the 16-bit length field can still describe.
constexpr std::size_t kMaxServerListEntries = (0xFFFF - kServerListHeaderLength) / kServerListEntryLength;
static_assert(kServerListHeaderLength + kServerListEntryLength * kMaxServerListEntries <= 0xFFFF);
static_assert(kPlainSeedLength + kLoginRequestLength == 66 && kSeedPacketLength + kLoginRequestLength == 83);

using ServerSelection = std::array<std::uint8_t, kServerSelectionLength>;
using ServerRelay = std::array<std::uint8_t, kServerRelayLength>;

// The whole seed's length, decided by its first byte: the 0xEF seed packet or a plain 4-byte seed.
constexpr std::size_t SeedLength(std::uint8_t firstByte) {
  return firstByte == kSeedPacketId ? kSeedPacketLength : kPlainSeedLength;
}

// Bytes of a shard's server list left to skip after its 3-byte header (none when L <= 3).
std::size_t ServerListBodyLength(std::uint8_t lengthHigh, std::uint8_t lengthLow);

// The server list shown to a client: one entry per shard, in order, indices from 0. Lists longer than
// kMaxServerListEntries keep their first kMaxServerListEntries shards. Prints one console trace line per entry.
Bytes BuildServerList(const std::vector<std::shared_ptr<RegisteredShard>>& shards);

Bytes BuildLoginDenied(std::uint8_t reason);

// The chosen entry of a selection, or empty when it is not a selection or names no entry of a list
// with `entryCount` entries.
std::optional<std::size_t> SelectedIndex(const ServerSelection& selection, std::size_t entryCount);

// What the chosen shard receives for any selection: its own first entry (A0 00 00).
ServerSelection SelectionForShard(ServerSelection selection);

// "a.b.c.d:port" of a server relay's game server, or empty when the packet is not a relay.
std::optional<std::string> RelayTarget(const ServerRelay& relay);

}  // namespace UoLoginPackets
}  // namespace corvith
