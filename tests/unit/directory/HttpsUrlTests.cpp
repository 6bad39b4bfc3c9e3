/*
 * Checks how URL text becomes the host, port, request target and Host header that an HTTPS request
 * needs. One table lists accepted URLs with their parts, the other lists refused ones with the
 * reason expected in the exception's message.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "directory/HttpsUrl.h"

namespace corvith {
namespace {

TEST(HttpsUrlTest, SplitsAbsoluteHttpsUrls) {
  struct Case {
    const char* Text;
    const char* Host;
    std::uint16_t Port;
    const char* Target;
    const char* HostHeader;
  };
  // The scheme matches in any case, the fragment is dropped, and a missing path becomes "/", also
  // in front of a bare query. Host holds an IPv6 address without brackets, ready for connecting,
  // while HostHeader() puts them back. Port 443 is left out of the header even when the URL spells
  // it out.
  const Case cases[] = {
      {"https://directory.example/api/directory/appliance", "directory.example", 443, "/api/directory/appliance",
       "directory.example"},
      {"HTTPS://dir.example:8443/a?b=c#fragment", "dir.example", 8443, "/a?b=c", "dir.example:8443"},
      {"https://dir.example", "dir.example", 443, "/", "dir.example"},
      {"https://dir.example?x=1", "dir.example", 443, "/?x=1", "dir.example"},
      {"https://[::1]:9443/p", "::1", 9443, "/p", "[::1]:9443"},
      {"https://127.0.0.1:443/p", "127.0.0.1", 443, "/p", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    const HttpsUrl url = HttpsUrl::Parse(c.Text);
    EXPECT_EQ(url.Host, c.Host) << c.Text;
    EXPECT_EQ(url.Port, c.Port) << c.Text;
    EXPECT_EQ(url.Target, c.Target) << c.Text;
    EXPECT_EQ(url.HostHeader(), c.HostHeader) << c.Text;
  }
}

TEST(HttpsUrlTest, RefusesWhatIsNotAnAbsoluteHttpsUrl) {
  struct Case {
    const char* Text;
    const char* Reason;
  };
  // Ports run from 1 to 65535; 65536 would wrap to 0 in 16 bits, and a sign such as "+1" is
  // refused although common number parsers take it. An IPv6 address needs its brackets, as its
  // colons could not be told from the one before the port. Line breaks are refused because the
  // target and host end up in request lines.
  const Case cases[] = {
      {"directory.example/api", "is not an absolute URL."},
      {"/api/directory/appliance", "is not an absolute URL."},
      {"://directory.example", "is not an absolute URL."},
      {"ht tps://directory.example", "contains spaces or control characters."},
      {"https://dir.example/a\r\nX-Injected: 1", "contains spaces or control characters."},
      {"http://directory.example/api", "does not use https"},
      {"ftp://directory.example/api", "does not use https"},
      {"https:///api", "has no host."},
      {"https://:8443/api", "has no host."},
      {"https://user:pw@dir.example/", "must not carry a user name or password."},
      {"https://dir.example:0/", "has an invalid port."},
      {"https://dir.example:65536/", "has an invalid port."},
      {"https://dir.example:+1/", "has an invalid port."},
      {"https://dir.example:/", "has an empty port."},
      {"https://[::1/", "has an unclosed IPv6 address."},
      {"https://[]/", "has an invalid IPv6 address."},
      {"https://[dir.example]/", "has an invalid IPv6 address."},
      {"https://[a[b:1]/", "has an invalid IPv6 address."},
      {"https://2001:db8::1/", "has an invalid host."},
      {"https://b8::0]:8443/", "has an invalid host."},
      {"https://dir[1].example/", "has an invalid host."},
  };
  for (const auto& c : cases) {
    try {
      HttpsUrl::Parse(c.Text);
      ADD_FAILURE() << "accepted " << c.Text;
    } catch (const std::invalid_argument& error) {
      // Only part of the message is compared, and the thrown text is printed so that a wrong
      // reason is seen at once.
      EXPECT_NE(std::string(error.what()).find(c.Reason), std::string::npos) << c.Text << " -> " << error.what();
    }
  }
}

}  // namespace
}  // namespace corvith
