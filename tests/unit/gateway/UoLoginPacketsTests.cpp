/*
 * Checks the login packet functions against bytes written out by hand, so the expected values do
 * not depend on the code under test. Shard, Entry and Concat build the input shards and the
 * expected server list. The list tests also capture standard output, because building the packet
 * prints a line for each entry. The remaining tests pass single header bytes or whole small
 * packets and compare the length, index, target or packet that comes back.
 */
#include <gtest/gtest.h>

#include "federation/RegisteredShard.h"
#include "gateway/UoLoginPackets.h"
#include "unit/CapturedConsole.h"

namespace corvith {
namespace {

namespace Packets = UoLoginPackets;
using Bytes = Packets::Bytes;

// Sets just the fields these tests compare and leaves the others at their defaults. make_address
// throws on text that is no IP address, so a mistyped case fails instead of yielding an empty
// address.
std::shared_ptr<RegisteredShard> Shard(std::string name, std::string address, std::uint8_t load, std::uint8_t timeZone) {
  auto shard = std::make_shared<RegisteredShard>();
  shard->ShardName = std::move(name);
  shard->PublicIp = boost::asio::ip::make_address(address);
  shard->LoadPercent = load;
  shard->TimeZone = timeZone;
  return shard;
}

// One 40-byte entry: index, the 32-byte name field, load, time zone and the four address bytes.
Bytes Entry(std::uint16_t index, std::string_view nameField, std::uint8_t load, std::uint8_t timeZone,
            std::array<std::uint8_t, 4> address) {
  // The index goes high byte first: 256 would become 0x01 0x00.
  Bytes entry{static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index & 0xFF)};
  // The copy below has no bounds check, so nameField must not exceed 32 bytes. Whatever it does
  // not cover stays zero, which leaves a 31-character name exactly one closing zero byte.
  Bytes name(32, 0);
  std::copy(nameField.begin(), nameField.end(), name.begin());
  entry.insert(entry.end(), name.begin(), name.end());
  entry.insert(entry.end(), {load, timeZone});
  entry.insert(entry.end(), address.begin(), address.end());
  return entry;
}

// Joins a literal header with its entries in the order given, since the packet is compared as one
// run of bytes.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct ServerListCase {
  std::string Name;
  std::vector<std::shared_ptr<RegisteredShard>> Shards;
  Bytes Expected;
  // The exact console text, line breaks included. It shows the name and address as the shard holds
  // them, even where the packet carries a cut name, a '?' or just four address bytes.
  std::string Lines;
};

TEST(UoLoginPacketsTest, ServerListIsBuiltByteForByteWithOneLinePerEntry) {
  const std::string name31(31, 'N');
  // The second and third header bytes hold the total length, 6 + 40 per entry: 46 (0x2E) for one
  // shard and 86 (0x56) for two. The last two header bytes hold the entry count.
  const std::vector<ServerListCase> cases = {
      {"empty list", {}, {0xA8, 0x00, 0x06, 0x5D, 0x00, 0x00}, ""},
      {"one shard",
       {Shard("Test", "1.2.3.4", 10, 5)},
       Concat({{0xA8, 0x00, 0x2E, 0x5D, 0x00, 0x01}, Entry(0, "Test", 10, 5, {1, 2, 3, 4})}),
       "ServerList -> Test 1.2.3.4 TZ:5 Load:10\n"},
      {"indices follow list order from 0",
       {Shard("Avalon", "203.0.113.7", 12, 0), Shard("Britain", "198.51.100.1", 255, 24)},
       Concat({{0xA8, 0x00, 0x56, 0x5D, 0x00, 0x02},
               Entry(0, "Avalon", 12, 0, {203, 0, 113, 7}),
               Entry(1, "Britain", 255, 24, {198, 51, 100, 1})}),
       "ServerList -> Avalon 203.0.113.7 TZ:0 Load:12\nServerList -> Britain 198.51.100.1 TZ:24 Load:255\n"},
      {"31 characters fill the field but its last byte",
       {Shard(name31, "1.2.3.4", 0, 0)},
       Concat({{0xA8, 0x00, 0x2E, 0x5D, 0x00, 0x01}, Entry(0, name31, 0, 0, {1, 2, 3, 4})}),
       "ServerList -> " + name31 + " 1.2.3.4 TZ:0 Load:0\n"},
      {"longer names are cut to 31 bytes",
       {Shard(name31 + "XYZ", "1.2.3.4", 0, 0)},
       Concat({{0xA8, 0x00, 0x2E, 0x5D, 0x00, 0x01}, Entry(0, name31, 0, 0, {1, 2, 3, 4})}),
       "ServerList -> " + name31 + "XYZ 1.2.3.4 TZ:0 Load:0\n"},
      {"one '?' per character outside ASCII",
       {Shard("Caf\xC3\xA9 \xF0\x9F\x90\x89!", "1.2.3.4", 1, 2)},
       Concat({{0xA8, 0x00, 0x2E, 0x5D, 0x00, 0x01}, Entry(0, "Caf? ?!", 1, 2, {1, 2, 3, 4})}),
       "ServerList -> Caf\xC3\xA9 \xF0\x9F\x90\x89! 1.2.3.4 TZ:2 Load:1\n"},
      {"IPv4-mapped IPv6 shows the embedded address",
       {Shard("Mapped", "::ffff:1.2.3.4", 3, 4)},
       Concat({{0xA8, 0x00, 0x2E, 0x5D, 0x00, 0x01}, Entry(0, "Mapped", 3, 4, {1, 2, 3, 4})}),
       "ServerList -> Mapped ::ffff:1.2.3.4 TZ:4 Load:3\n"},
      {"other IPv6 gives its last four bytes",
       {Shard("Six", "2001:db8::a0b:c0d", 3, 4)},
       Concat({{0xA8, 0x00, 0x2E, 0x5D, 0x00, 0x01}, Entry(0, "Six", 3, 4, {0x0A, 0x0B, 0x0C, 0x0D})}),
       "ServerList -> Six 2001:db8::a0b:c0d TZ:4 Load:3\n"},
  };
  for (const auto& testCase : cases) {
    ::testing::internal::CaptureStdout();
    // The build must run between the start and the end of the capture, because the lines are
    // printed while the packet is made. Each round ends its own capture before the next begins, as
    // gtest allows one stdout capture at a time.
    const Bytes packet = Packets::BuildServerList(testCase.Shards);
    EXPECT_EQ(corvith::testing::TakeCapturedConsole(), testCase.Lines) << testCase.Name;
    EXPECT_EQ(packet, testCase.Expected) << testCase.Name;
  }
}

// All 1700 shards would need 6 + 40 * 1700 = 68006 bytes, more than the 65535 a two-byte length
// can express. 1638 entries take 65526 bytes, and one more would make 65566.
TEST(UoLoginPacketsTest, ServerListStopsWhereTheLengthFieldEnds) {
  std::vector<std::shared_ptr<RegisteredShard>> shards;
  for (int i = 0; i < 1700; ++i) shards.push_back(Shard("S" + std::to_string(i), "10.0.0.1", 0, 0));
  ::testing::internal::CaptureStdout();
  const Bytes packet = Packets::BuildServerList(shards);
  // Ends the capture and drops its text, since this test is about the packet alone.
  corvith::testing::TakeCapturedConsole();
  ASSERT_EQ(Packets::kMaxServerListEntries, 1638u);
  // Fatal on a mismatch, because the checks below index into the packet up to its last entry.
  ASSERT_EQ(packet.size(), 6u + 40u * 1638u);
  EXPECT_EQ(packet[1] * 256u + packet[2], packet.size());
  EXPECT_EQ(packet[4] * 256u + packet[5], 1638u);
  // The last entry starts at 6 + 40 * 1637, and its index is one less than the count because
  // indices start at 0.
  EXPECT_EQ(packet[6 + 40 * 1637] * 256u + packet[7 + 40 * 1637], 1637u);
}

TEST(UoLoginPacketsTest, LoginDeniedCarriesItsReason) {
  EXPECT_EQ(Packets::BuildLoginDenied(Packets::kDeniedNoShardAccepted), (Bytes{0x82, 0x03}));
  EXPECT_EQ(Packets::BuildLoginDenied(Packets::kDeniedNoShardLive), (Bytes{0x82, 0x05}));
}

TEST(UoLoginPacketsTest, SeedFormAndShardListLengthAreReadFromTheirHeaders) {
  EXPECT_EQ(Packets::SeedLength(0xEF), 21u);
  // The unary plus prints the byte as a number; a std::uint8_t would otherwise be written as a
  // character.
  for (std::uint8_t first : {0x00, 0x80, 0xC0, 0xEE, 0xF0, 0xFF}) EXPECT_EQ(Packets::SeedLength(first), 4u) << +first;

  // The body is the big-endian total less the three header bytes: 0x002E is 46 and leaves 43. A
  // total of three or less gives 0 instead of wrapping around to a huge unsigned size.
  const std::vector<std::tuple<std::uint8_t, std::uint8_t, std::size_t>> lengths = {
      {0x00, 0x00, 0}, {0x00, 0x03, 0}, {0x00, 0x04, 1}, {0x00, 0x2E, 43}, {0x01, 0x00, 253}, {0xFF, 0xFF, 65532}};
  for (const auto& [high, low, body] : lengths) {
    EXPECT_EQ(Packets::ServerListBodyLength(high, low), body) << +high << " " << +low;
  }
}

TEST(UoLoginPacketsTest, SelectionNamesAnEntryOfTheListAndReachesTheShardAsItsFirstEntry) {
  struct Case {
    Packets::ServerSelection Selection;
    std::size_t Entries;
    std::optional<std::size_t> Index;
  };
  // An index is accepted when the first byte is 0xA0 and the big-endian number after it is below
  // the entry count, so an empty list accepts none.
  const std::vector<Case> cases = {
      {{0xA0, 0x00, 0x00}, 1, 0},
      {{0xA0, 0x00, 0x02}, 3, 2},
      {{0xA0, 0x01, 0x00}, 257, 256},  // big-endian
      {{0xA0, 0x00, 0x03}, 3, std::nullopt},  // index equal to the count
      {{0xA0, 0x00, 0x00}, 0, std::nullopt},
      {{0xA1, 0x00, 0x00}, 3, std::nullopt},  // not a selection
      {{0x00, 0x00, 0x00}, 3, std::nullopt},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(Packets::SelectedIndex(testCase.Selection, testCase.Entries), testCase.Index)
        << +testCase.Selection[1] << " " << +testCase.Selection[2] << " of " << testCase.Entries;
  }
  // Whatever index the client picked, the forwarded selection carries index 0; the second case has
  // both index bytes set, so both must be cleared.
  EXPECT_EQ(Packets::SelectionForShard({0xA0, 0x00, 0x02}), (Packets::ServerSelection{0xA0, 0x00, 0x00}));
  EXPECT_EQ(Packets::SelectionForShard({0xA0, 0x12, 0x34}), (Packets::ServerSelection{0xA0, 0x00, 0x00}));
}

TEST(UoLoginPacketsTest, RelayNamesItsGameServerAndAnythingElseIsNoRelay) {
  // Bytes 1 to 4 are the address and bytes 5 and 6 the port, high byte first: 0x0A27 is 2599. The
  // last four bytes do not show up in the result.
  EXPECT_EQ(Packets::RelayTarget({0x8C, 203, 0, 113, 7, 0x0A, 0x27, 1, 2, 3, 4}), "203.0.113.7:2599");
  EXPECT_EQ(Packets::RelayTarget({0x8C, 255, 255, 255, 255, 0xFF, 0xFF, 0, 0, 0, 0}), "255.255.255.255:65535");
  // Laid out like a relay, so the first byte alone decides that there is no target.
  EXPECT_EQ(Packets::RelayTarget({0x82, 127, 0, 0, 1, 0x0A, 0x27, 0, 0, 0, 0}), std::nullopt);
}

}  // namespace
}  // namespace corvith
