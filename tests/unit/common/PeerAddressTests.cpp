/*
 * Checks the text forms of a peer's address against Asio's own parser and writer. Fixed examples
 * cover IPv4 and IPv6 forms, and generated IPv4 addresses widen the first check.
 */
#include <gtest/gtest.h>

#include <random>

#include "common/PeerAddress.h"

namespace corvith {
namespace {

namespace ip = boost::asio::ip;

// The text must be the one Asio (inet_ntop) writes, since console lines, stored records and refusal
// messages compare and show it.
TEST(PeerAddressTests, TextIsWhatAsioWritesForEveryKindOfAddress) {
  for (const char* text : {"0.0.0.0", "255.255.255.255", "10.0.100.9", "127.0.0.1", "192.168.1.20", "1.22.133.4",
                           "::", "::1", "2001:db8::7", "::ffff:203.0.113.7", "fe80::1:2:3:4"}) {
    EXPECT_EQ(AddressText(ip::make_address(text)), text);
  }
  // The fixed seed gives the same addresses on every run, so a failure can be repeated. Each draw
  // has 32 bits, as many as an IPv4 address.
  std::mt19937 random(7);
  for (int i = 0; i < 10000; ++i) {
    const ip::address_v4 address(static_cast<ip::address_v4::uint_type>(random()));
    ASSERT_EQ(AddressText(address), address.to_string());
  }
}

TEST(PeerAddressTests, AnIpv6HostIsBracketedBeforeItsPort) {
  EXPECT_EQ(HostText(ip::make_address("192.0.2.7")), "192.0.2.7");
  EXPECT_EQ(HostText(ip::make_address("2001:db8::7")), "[2001:db8::7]");
}

TEST(PeerAddressTests, AnIpv4MappedPeerIsItsIpv4Address) {
  EXPECT_EQ(Unmapped(ip::make_address("::ffff:203.0.113.7")), ip::make_address("203.0.113.7"));
  // Addresses that are not IPv4-mapped, of either family, come back unchanged.
  EXPECT_EQ(Unmapped(ip::make_address("2001:db8::7")), ip::make_address("2001:db8::7"));
  EXPECT_EQ(Unmapped(ip::make_address("203.0.113.7")), ip::make_address("203.0.113.7"));
}

}  // namespace
}  // namespace corvith
