// The "Cookies" scheme: reads the session from the "CorvithAuth" cookie, writes the cookie on sign-in,
// renewal and sign-out, and answers failed access checks (challenge and forbid).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "accounts/SessionTickets.h"
#include "console/ConsoleRoutes.h"
#include "http/HttpMessage.h"

namespace corvith {

class CookieAuthentication {
 public:
  static constexpr std::string_view kCookieName = "CorvithAuth";
  static constexpr std::string_view kLoginPath = "/login.html";
  static constexpr std::string_view kAccessDeniedPath = "/Account/AccessDenied";

  explicit CookieAuthentication(const SessionTickets& tickets) : tickets_(tickets) {}

  // The request's valid, unexpired session; empty for a missing, tampered or expired cookie.
  std::optional<SessionTicket> Authenticate(const HttpRequest& request) const;

  // Set-Cookie values: the session itself (no expiry: the browser drops it when it closes), and the
  // deletion that signing out sends.
  std::string SessionCookie(const SessionTicket& ticket, bool https) const;
  static std::string DeletionCookie(bool https);

  // No valid session: 401 with Location, or 302, to the login address (relative).
  static HttpResponse Challenge(const HttpRequest& request, DeniedAnswer style);
  // A session without the required role: 403 or 302 to the access-denied address (relative).
  static HttpResponse Forbid(const HttpRequest& request, DeniedAnswer style);

 private:
  static HttpResponse Deny(const HttpRequest& request, DeniedAnswer style, int status, std::string_view page);

  const SessionTickets& tickets_;
};

}  // namespace corvith
