/*
 * Checks how a list of proxy addresses is parsed and how the client address is then worked out
 * from the peer and its forwarding headers. The parse tests cover separators, both address
 * families and refused text. The header test runs its table of peers and headers against one
 * parsed list, so each expected client depends on which hops that list holds.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "http/TrustedProxies.h"

namespace corvith {
namespace {

namespace ip = boost::asio::ip;

TEST(TrustedProxiesTest, ReadsAddressesAndRangesOfBothFamilies) {
  const auto proxies = TrustedProxies::Parse(" 127.0.0.1, 10.0.0.0/8 ::1\t2001:db8:1::/48,,::ffff:192.168.1.0/120");
  const struct {
    const char* Address;
    bool Trusted;
  } cases[] = {
      {"127.0.0.1", true},       {"127.0.0.2", false},     {"10.255.1.2", true},       {"11.0.0.1", false},
      {"::1", true},             {"::2", false},           {"2001:db8:1:ff::9", true}, {"2001:db8:2::1", false},
      {"::ffff:10.1.2.3", true},  // an IPv4-mapped peer is its IPv4 address
      {"192.168.1.77", true},    {"192.168.2.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(proxies.Contains(ip::make_address(c.Address)), c.Trusted) << c.Address;
  EXPECT_FALSE(TrustedProxies::Parse("").Contains(ip::make_address("127.0.0.1")));
  EXPECT_TRUE(TrustedProxies::Parse("0.0.0.0/0").Contains(ip::make_address("203.0.113.1")));
  EXPECT_FALSE(TrustedProxies::Parse("0.0.0.0/0").Contains(ip::make_address("2001:db8::1")));
}

TEST(TrustedProxiesTest, RefusesWhatIsNeitherAnAddressNorARange) {
  // A prefix may not exceed 32 bits for IPv4 or 128 for IPv6. Under a mapped address /95 is
  // refused too, as it would reach outside the mapped block. One bad entry refuses the whole list,
  // as the last text shows.
  for (const char* text : {"proxy.example", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x", "1.2.3.4:80",
                           "::ffff:10.0.0.0/95", "127.0.0.1, nonsense"}) {
    EXPECT_THROW(TrustedProxies::Parse(text), std::invalid_argument) << text;
  }
}

TEST(TrustedProxiesTest, TakesTheClientFromTheRightMostUntrustedForwardedHop) {
  const auto proxies = TrustedProxies::Parse("127.0.0.1 10.0.0.0/8 ::1");
  const struct {
    const char* Peer;
    HttpHeaders Headers;
    // Compared as text: port and brackets are gone, and a mapped address is written as IPv4.
    const char* Client;
  } cases[] = {
      {"127.0.0.1", {}, "127.0.0.1"},
      {"127.0.0.1", {{"X-Forwarded-For", "203.0.113.5"}}, "203.0.113.5"},
      // Hops left of the first untrusted one were written by the client: not believed.
      {"127.0.0.1", {{"X-Forwarded-For", "198.51.100.1, 203.0.113.5, 10.1.1.1"}}, "203.0.113.5"},
      {"127.0.0.1", {{"x-forwarded-for", "198.51.100.1"}, {"X-Forwarded-For", "203.0.113.5"}}, "203.0.113.5"},
      {"127.0.0.1", {{"X-Forwarded-For", "10.0.0.9, 10.0.0.8"}}, "10.0.0.9"},
      {"::1", {{"X-Forwarded-For", "[2001:db8::7]:4711"}}, "2001:db8::7"},
      {"::ffff:127.0.0.1", {{"X-Forwarded-For", "203.0.113.5:80"}}, "203.0.113.5"},
      {"127.0.0.1", {{"X-Forwarded-For", "::ffff:203.0.113.5"}}, "203.0.113.5"},
      // An entry that is no address ends the walk at the last trusted hop.
      {"127.0.0.1", {{"X-Forwarded-For", "203.0.113.5, garbage"}}, "127.0.0.1"},
      {"127.0.0.1", {{"X-Forwarded-For", "203.0.113.5, 10.0.0.2, unknown"}}, "127.0.0.1"},
      // Forwarded only when there is no X-Forwarded-For.
      {"127.0.0.1", {{"Forwarded", "for=198.51.100.1, for=\"[2001:db8::9]:80\";proto=https"}}, "2001:db8::9"},
      {"127.0.0.1", {{"Forwarded", "proto=https;For=203.0.113.6"}}, "203.0.113.6"},
      {"127.0.0.1", {{"Forwarded", "for=_hidden"}}, "127.0.0.1"},
      {"127.0.0.1", {{"Forwarded", "for=198.51.100.1"}, {"X-Forwarded-For", "203.0.113.5"}}, "203.0.113.5"},
      // A peer that is not a trusted proxy is the client, whatever it claims.
      {"203.0.113.5", {{"X-Forwarded-For", "127.0.0.1"}}, "203.0.113.5"},
      {"::ffff:203.0.113.5", {{"Forwarded", "for=10.0.0.1"}}, "203.0.113.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxies.ClientAddress(ip::make_address(c.Peer), c.Headers), c.Client)
        << c.Peer << " " << (c.Headers.empty() ? "" : c.Headers.back().second);
  }
  // With no trusted proxy, nothing forwarded is believed.
  EXPECT_EQ(TrustedProxies().ClientAddress(ip::make_address("127.0.0.1"), {{"X-Forwarded-For", "203.0.113.5"}}),
            "127.0.0.1");
}

}  // namespace
}  // namespace corvith
