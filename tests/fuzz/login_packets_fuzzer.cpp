// The login packets the gateway builds from shard records (names and addresses that shards report)
// and reads from clients and shards (selections, server-list lengths, relays).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "federation/RegisteredShard.h"
#include "gateway/UoLoginPackets.h"
#include "SilentConsole.h"

using namespace corvith;
namespace Packets = UoLoginPackets;

namespace {

// Takes bytes from the front of the input; past its end every byte reads as zero.
class InputReader {
 public:
  // The reader keeps a view and copies nothing, so the input must outlive it.
  explicit InputReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool Empty() const { return bytes_.empty(); }
  std::uint8_t Byte() {
    if (bytes_.empty()) return 0;
    const std::uint8_t byte = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return byte;
  }
  // The length is cut to what is left: asking for 10 bytes with 3 remaining gives 3 characters and
  // empties the reader. Zero bytes stay part of the text.
  std::string Text(std::size_t length) {
    length = std::min(length, bytes_.size());
    std::string text(reinterpret_cast<const char*>(bytes_.data()), length);
    bytes_ = bytes_.subspan(length);
    return text;
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> Array() {
    std::array<std::uint8_t, N> array{};
    for (auto& byte : array) byte = Byte();
    return array;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// The order of the reads is the format of the input. Changing it gives saved inputs another
// meaning.
std::shared_ptr<RegisteredShard> ReadShard(InputReader& input) {
  auto shard = std::make_shared<RegisteredShard>();
  // Lengths run from 0 to 63, so names longer than the 31 characters that fit in the packet are
  // tried as well.
  shard->ShardName = input.Text(input.Byte() % 64);
  // The lowest bit chooses the address family, which takes 4 or 16 bytes: a byte of 3 gives IPv4,
  // a byte of 2 gives IPv6.
  if (input.Byte() & 1) {
    shard->PublicIp = boost::asio::ip::make_address_v4(boost::asio::ip::address_v4::bytes_type(input.Array<4>()));
  } else {
    shard->PublicIp = boost::asio::ip::make_address_v6(boost::asio::ip::address_v6::bytes_type(input.Array<16>()));
  }
  shard->LoadPercent = input.Byte();
  shard->TimeZone = input.Byte();
  return shard;
}

// The total size is checked first, because the reads after it rely on the header and all entries
// being there. Numbers are stored high byte first: a length of 302 is the bytes 1 and 46, as 1 *
// 256 + 46 = 302.
void CheckServerList(const std::vector<std::shared_ptr<RegisteredShard>>& shards, const Packets::Bytes& list) {
  const std::size_t count = std::min(shards.size(), Packets::kMaxServerListEntries);
  if (list.size() != Packets::kServerListHeaderLength + Packets::kServerListEntryLength * count) std::abort();
  if (list[0] != Packets::kServerListId || list[1] * 256u + list[2] != list.size()) std::abort();
  if (list[4] * 256u + list[5] != count) std::abort();
  for (std::size_t k = 0; k < count; ++k) {
    const auto entry = list.begin() + Packets::kServerListHeaderLength + Packets::kServerListEntryLength * k;
    if (entry[0] * 256u + entry[1] != k) std::abort();
    // The name field is 7-bit ASCII and ends with at least one zero byte.
    if (std::any_of(entry + 2, entry + 34, [](std::uint8_t byte) { return byte >= 0x80; }) || entry[33] != 0)
      std::abort();
  }
}

}  // namespace

// libFuzzer calls this once before the first input, so the redirection holds for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The server list prints a console line per entry.
  fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader input({data, size});
  const auto listLength = Packets::ServerListBodyLength(input.Byte(), input.Byte());
  // Header and body together must fit in 65535, the largest value of a 16-bit length.
  if (listLength > 0xFFFF - Packets::kShardServerListHeaderLength) std::abort();

  const auto selection = input.Array<Packets::kServerSelectionLength>();
  const std::size_t entries = input.Byte() * 256u + input.Byte();
  // An index must lie below the number of entries; with no entries, returning any index at all is
  // an error.
  if (auto index = Packets::SelectedIndex(selection, entries); index && *index >= entries) std::abort();
  const auto forShard = Packets::SelectionForShard(selection);
  // A valid selection rewritten for a shard must select entry 0 of a list with one entry. No index
  // at all also counts as a failure here.
  if (selection[0] == Packets::kServerSelectionId && Packets::SelectedIndex(forShard, 1) != 0u) std::abort();

  const auto relay = input.Array<Packets::kServerRelayLength>();
  // A target must come back exactly when the first byte is the relay's id, whatever the other
  // bytes hold.
  if (Packets::RelayTarget(relay).has_value() != (relay[0] == Packets::kServerRelayId)) std::abort();

  // Up to twice the permitted number of shards is read, so that cutting the list short is tested
  // too. Each shard takes at least one byte, so the loop ends.
  std::vector<std::shared_ptr<RegisteredShard>> shards;
  while (!input.Empty() && shards.size() < 2 * Packets::kMaxServerListEntries) shards.push_back(ReadShard(input));
  CheckServerList(shards, Packets::BuildServerList(shards));
  return 0;
}
