/*
 * Covers both halves of cookie sign-in: what a denied request is answered, and how a session
 * travels in a cookie. A ticket is issued, wrapped into a Set-Cookie value, cut out again and sent
 * back in a Cookie header, from which Authenticate recovers the name and role. Denied answers
 * depend on the route's style and on whether the request is marked as ajax.
 */
#include <gtest/gtest.h>

#include "common/TimeText.h"
#include "console/CookieAuthentication.h"

namespace corvith {
namespace {

// Builds a POST without a body. The Host header is appended after the caller's own headers, so a
// case lists just what matters to it.
HttpRequest Request(std::string target, HttpHeaders headers = {}) {
  headers.emplace_back("Host", "appliance.local:8080");
  return HttpRequest{"POST", std::move(target), std::move(headers), {}, false, false};
}

TEST(CookieAuthenticationTest, ChallengeAndForbidAnswerByRouteKindAndAjaxMarker) {
  const struct {
    const char* Name;
    HttpRequest Request;
    DeniedAnswer Style;
    bool Forbid;
    int Status;
    const char* Location;
  } cases[] = {
      {"redirect route", Request("/api/users/5/disable"), DeniedAnswer::Redirects, false, 302,
       "/login.html?ReturnUrl=%2Fapi%2Fusers%2F5%2Fdisable"},
      {"status route", Request("/api/users"), DeniedAnswer::StatusCodes, false, 401,
       "/login.html?ReturnUrl=%2Fapi%2Fusers"},
      {"ajax header", Request("/api/users/5/disable", {{"X-Requested-With", "XMLHttpRequest"}}),
       DeniedAnswer::Redirects, false, 401,
       "/login.html?ReturnUrl=%2Fapi%2Fusers%2F5%2Fdisable"},
      {"ajax query", Request("/api/x?X-Requested-With=XMLHttpRequest"), DeniedAnswer::Redirects, false, 401,
       "/login.html?ReturnUrl=%2Fapi%2Fx%3FX-Requested-With%3DXMLHttpRequest"},
      {"other marker value", Request("/api/x", {{"X-Requested-With", "fetch"}}), DeniedAnswer::Redirects, false, 302,
       "/login.html?ReturnUrl=%2Fapi%2Fx"},
      {"forbid redirect", Request("/api/shards/x"), DeniedAnswer::Redirects, true, 302,
       "/Account/AccessDenied?ReturnUrl=%2Fapi%2Fshards%2Fx"},
      {"forbid status", Request("/api/users?a=1&b=%20"), DeniedAnswer::StatusCodes, true, 403,
       "/Account/AccessDenied?ReturnUrl=%2Fapi%2Fusers%3Fa%3D1%26b%3D%2520"},
  };
  // Redirect routes answer 302 unless X-Requested-With is XMLHttpRequest, in a header or in the
  // query; then, as on status routes, a challenge gives 401. Forbid on a status route gives 403.
  // The Location is sent with the bare status codes as well. ReturnUrl holds the whole target
  // percent-encoded, so an existing %20 becomes %2520 and survives one decoding.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const HttpResponse response = c.Forbid ? CookieAuthentication::Forbid(c.Request, c.Style)
                                           : CookieAuthentication::Challenge(c.Request, c.Style);
    EXPECT_EQ(response.Status, c.Status);
    // Fatal on purpose: the next line dereferences the pointer.
    ASSERT_NE(response.Header("Location"), nullptr);
    EXPECT_EQ(*response.Header("Location"), c.Location);
    EXPECT_TRUE(response.Body.empty());
  }
}

TEST(CookieAuthenticationTest, SessionIsReadFromTheNamedCookieOnly) {
  ManualClock clock(*TimeText::ParseIso8601("2025-03-01T10:00:00Z"));
  SessionKey key;
  key.fill(3);
  const SessionTickets tickets(key, clock);
  const CookieAuthentication cookies(tickets);
  const std::string setCookie = cookies.SessionCookie(tickets.Issue(std::string("admin"), std::string("Admin")), false);
  EXPECT_TRUE(setCookie.starts_with("CorvithAuth="));
  EXPECT_TRUE(setCookie.ends_with("; path=/; samesite=lax; httponly"));
  // With neither expires nor max-age, the browser treats it as a session cookie and sets no
  // lifetime of its own.
  EXPECT_EQ(setCookie.find("expires"), std::string::npos);
  EXPECT_EQ(setCookie.find("max-age"), std::string::npos);
  EXPECT_NE(cookies.SessionCookie(tickets.Issue(std::string("a"), std::nullopt), true).find("; secure"),
            std::string::npos);
  // "CorvithAuth=" is 12 characters long, so this takes the text between the equals sign and the
  // first semicolon. Renaming the cookie means changing the 12 too.
  const std::string value = setCookie.substr(12, setCookie.find(';') - 12);

  auto withCookie = [](std::string header) { return Request("/", {{"Cookie", std::move(header)}}); };
  EXPECT_EQ(cookies.Authenticate(withCookie("CorvithAuth=" + value))->Name, "admin");
  EXPECT_EQ(cookies.Authenticate(withCookie("theme=dark; CorvithAuth=" + value + "; other=1"))->Role, "Admin");
  // A value in double quotes is accepted and read without them.
  EXPECT_TRUE(cookies.Authenticate(withCookie("CorvithAuth=\"" + value + "\"")));
  // The name has to match as a whole; finding "CorvithAuth=" somewhere inside the header is not
  // enough.
  EXPECT_FALSE(cookies.Authenticate(withCookie("XCorvithAuth=" + value)));
  EXPECT_FALSE(cookies.Authenticate(withCookie("CorvithAuth=")));
  // Half a ticket must fail to authenticate and yield an empty result.
  EXPECT_FALSE(cookies.Authenticate(withCookie("CorvithAuth=" + value.substr(0, value.size() / 2))));
  EXPECT_FALSE(cookies.Authenticate(Request("/")));
  // Browsers replace a cookie by name, domain and path, so the deletion needs the same path=/ as
  // the cookie it removes; the 1970 date makes it expire at once.
  EXPECT_EQ(CookieAuthentication::DeletionCookie(false),
            "CorvithAuth=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/; samesite=lax; httponly");
}

}  // namespace
}  // namespace corvith
