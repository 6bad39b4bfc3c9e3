/*
 * Pins the decision whether a request was sent by another origin's page, and which methods count
 * as unsafe. The Origin header is compared with Host first; Sec-Fetch-Site is consulted when
 * Origin is absent, and a request with neither is not treated as cross-site.
 */
#include <gtest/gtest.h>

#include "console/CrossSiteCheck.h"

namespace corvith {
namespace {

TEST(CrossSiteCheckTest, OnlyAnotherOriginsPageIsCrossSite) {
  // The host and port must match, ignoring letter case. An https origin is accepted on a plain
  // connection, because a TLS proxy may stand in front, but an http origin on an https connection
  // is cross-site. Without an Origin, same-origin and none pass, while same-site does not.
  const struct {
    const char* Name;
    HttpHeaders Headers;
    bool Https;
    bool CrossSite;
  } cases[] = {
      {"no browser headers", {}, false, false},
      {"same origin", {{"Origin", "http://console.local:8080"}}, false, false},
      {"same origin, other letter case", {{"Origin", "HTTP://Console.Local:8080"}}, false, false},
      {"https page through a TLS proxy", {{"Origin", "https://console.local:8080"}}, false, false},
      {"https connection", {{"Origin", "https://console.local:8080"}}, true, false},
      {"http page on an https connection", {{"Origin", "http://console.local:8080"}}, true, true},
      {"other host", {{"Origin", "http://evil.example"}}, false, true},
      {"other port of the same host", {{"Origin", "http://console.local:9090"}}, false, true},
      {"opaque origin", {{"Origin", "null"}}, false, true},
      {"origin wins over fetch metadata", {{"Origin", "http://console.local:8080"}, {"Sec-Fetch-Site", "cross-site"}}, false, false},
      {"fetch metadata: same origin", {{"Sec-Fetch-Site", "same-origin"}}, false, false},
      {"fetch metadata: typed by the user", {{"Sec-Fetch-Site", "none"}}, false, false},
      {"fetch metadata: same site", {{"Sec-Fetch-Site", "same-site"}}, false, true},
      {"fetch metadata: cross site", {{"Sec-Fetch-Site", "cross-site"}}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    HttpHeaders headers = c.Headers;
    // The origins in the table are judged against this host and port; changing it changes the
    // expected results.
    headers.emplace_back("Host", "console.local:8080");
    const HttpRequest request{"POST", "/api/users/2/disable", headers, {}, false, c.Https};
    EXPECT_EQ(CrossSiteCheck::IsCrossSite(request), c.CrossSite);
  }
  for (const char* safe : {"GET", "HEAD", "OPTIONS", "TRACE"}) EXPECT_FALSE(CrossSiteCheck::IsUnsafeMethod(safe));
  // Method names are case-sensitive in HTTP, so "get" is not GET and falls on the unsafe side with
  // the unknown ones.
  for (const char* unsafe : {"POST", "PUT", "DELETE", "PATCH", "get"}) EXPECT_TRUE(CrossSiteCheck::IsUnsafeMethod(unsafe));
}

}  // namespace
}  // namespace corvith
