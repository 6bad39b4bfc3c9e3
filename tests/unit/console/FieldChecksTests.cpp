/*
 * Checks what the console accepts as a host and as a web address, and how probe failure notes are
 * reworded for people. The field checks answer yes or no and change nothing. FailureText rewrites
 * a note: it keeps the leading words, replaces known network errors and drops the bracketed error
 * code.
 */
#include <gtest/gtest.h>

#include "console/FailureText.h"
#include "console/FieldChecks.h"

namespace corvith {
namespace {

// The bridges and packages are built from these fields: what they cannot use never reaches the store.
TEST(FieldChecksTest, HostOrIpTakesAddressesAndDnsNamesOnly) {
  // A host stands alone: a port, a path or a trailing dot is refused, and so are underscores and
  // non-ASCII letters. A colon is fine within an IPv6 address.
  const struct {
    const char* Host;
    bool Accepted;
  } cases[] = {
      {"203.0.113.7", true},
      {"2001:db8::1", true},
      {"shard.example.net", true},
      {"localhost", true},
      {"a-b.c0.example", true},
      {"", false},
      {"bad host with spaces", false},
      {"shard.example.net:2593", false},
      {"10.0.0.5/x", false},
      {"300.1.2.3", false},   // not an address, and a name's last label is never all digits
      {"10.0.0", false},
      {"-shard.example.net", false},
      {"shard-.example.net", false},
      {"shard..example.net", false},
      {"shard.example.net.", false},
      {"under_score.example", false},
      {"sh\xC3\xA9rd.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FieldChecks::IsHostOrIp(c.Host), c.Accepted) << c.Host;
  // Appended rather than concatenated: g++ 12 warns wrongly about a temporary's bounds otherwise.
  std::string longestLabel(63, 'a'), tooLongLabel(64, 'a');
  // DNS allows 63 characters in a label, so these two names sit on either side of that limit.
  longestLabel += ".example";
  tooLongLabel += ".example";
  EXPECT_TRUE(FieldChecks::IsHostOrIp(longestLabel));
  EXPECT_FALSE(FieldChecks::IsHostOrIp(tooLongLabel));
  std::string longName;
  // 64 times "abc." is 256 characters, 259 with "net". Every label is short, so the total length
  // is the sole reason for refusal.
  for (int i = 0; i < 64; ++i) longName += "abc.";
  EXPECT_FALSE(FieldChecks::IsHostOrIp(longName + "net"));  // over 253 characters
}

TEST(FieldChecksTest, WebAddressNeedsHttpOrHttpsAndAHost) {
  const struct {
    const char* Address;
    bool Accepted;
  } cases[] = {
      {"https://shard.example.net", true},
      {"HTTP://shard.example.net/news?x=1#top", true},
      {"https://user@[2001:db8::1]:8443/", true},
      {"https://w", true},
      {"shard.example.net", false},
      {"ftp://shard.example.net", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https:///path", false},
      {"https://:443/", false},
      {"https://shard example.net", false},
      {"https://shard.example.net/\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FieldChecks::IsWebAddress(c.Address), c.Accepted) << c.Address;
}

// An unknown error such as [system:5] loses its bracketed code but keeps its own words. Notes that
// do not end in such a code come back unchanged.
TEST(FailureTextTest, SaysTheNetworkLibrarysFailuresInWords) {
  const struct {
    const char* Note;
    const char* Plain;
  } cases[] = {
      {"Probe failed: End of file [asio.misc:2]", "Probe failed: the shard closed the connection without answering"},
      {"Probe failed: Connection refused [system:111]",
       "Probe failed: the shard refused the connection: nothing listens on its login port"},
      {"Probe failed: Something new [system:5]", "Probe failed: Something new"},
      {"Timed out after 10000 ms", "Timed out after 10000 ms"},
      {"Hand-off refused: 82 03", "Hand-off refused: 82 03"},
      {"Answered [oddly]", "Answered [oddly]"},  // brackets without a code stay
  };
  for (const auto& c : cases) EXPECT_EQ(FailureText::Plain(c.Note), c.Plain) << c.Note;
}

}  // namespace
}  // namespace corvith
