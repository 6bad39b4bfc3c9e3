/*
 * Checks how ParseBindAddresses turns a semicolon-separated setting into the addresses to listen
 * on, and that its errors begin with the name of the setting.
 */
#include "common/BindAddresses.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace corvith {
namespace {

struct Case {
  const char* Text;
  std::vector<std::string> Addresses;  // in order, each "address" or "address v4too" for dual-stack
};

// Adds 'v4too' whenever V6Only is off. Plain IPv4 entries are expected without it, so the parser
// has to set V6Only for them as well.
std::vector<std::string> Describe(const std::vector<BindAddress>& addresses) {
  std::vector<std::string> described;
  for (const auto& bind : addresses) described.push_back(bind.Address.to_string() + (bind.V6Only ? "" : " v4too"));
  return described;
}

// Spaces and empty items are skipped, brackets around an IPv6 address are optional, and a repeated
// address is kept once.
TEST(BindAddressesTests, ReadsAddressesOfBothFamilies) {
  const Case cases[] = {
      {"0.0.0.0", {"0.0.0.0"}},
      {" 127.0.0.1 ; [::1] ;", {"127.0.0.1", "::1"}},
      {"::1", {"::1"}},
      // The IPv6 any-address takes IPv4 too, unless 0.0.0.0 holds the IPv4 side itself.
      {"[::]", {":: v4too"}},
      {"[::];0.0.0.0", {"::", "0.0.0.0"}},
      {"127.0.0.1;127.0.0.1", {"127.0.0.1"}},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(Describe(ParseBindAddresses(item.Text, "CLIENT_LISTEN")), item.Addresses) << item.Text;
  }
}

TEST(BindAddressesTests, RefusesWhatIsNotAnAddressNamingTheSetting) {
  // A list with no address in it is an error, not a default. Interface and host names are not
  // looked up, and a port is not accepted.
  for (const char* text : {"", " ; ", "eth0", "localhost", "[::1", "127.0.0.1:2593", "300.1.1.1"}) {
    try {
      ParseBindAddresses(text, "REG_LISTEN");
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const std::invalid_argument& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with("REG_LISTEN")) << error.what();
    }
  }
}

}  // namespace
}  // namespace corvith
