/*
 * Looks up one host name and one literal address, and checks the addresses that come back.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "federation/PublicHostAddresses.h"

namespace corvith {
namespace {

TEST(PublicHostAddressesTest, HostNamesGoThroughTheSystemResolver) {
  PublicHostAddresses addresses;
  const auto local = addresses.Resolve("localhost");
  EXPECT_NE(std::find(local.begin(), local.end(), boost::asio::ip::make_address("127.0.0.1")), local.end());
  // An IPv4-mapped IPv6 literal is returned as its plain IPv4 address.
  EXPECT_EQ(addresses.Resolve("::ffff:192.0.2.1"),
            std::vector<boost::asio::ip::address>{boost::asio::ip::make_address("192.0.2.1")});
}

}  // namespace
}  // namespace corvith
