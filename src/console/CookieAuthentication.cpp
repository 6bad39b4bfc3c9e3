/*
 * Carries the console session in a cookie and answers requests that fail their access check.
 * Authenticate finds the cookie and hands its value to the ticket sealer, which decides whether it
 * is a session; SessionCookie goes the other way. Challenge and Forbid differ only in the status
 * and page they pass to Deny.
 */
#include "console/CookieAuthentication.h"

#include "common/Text.h"

namespace corvith {
namespace {

std::string WithAttributes(std::string_view nameAndValue, bool https) {
  std::string cookie(nameAndValue);
  cookie.append("; path=/");
  if (https) cookie.append("; secure");
  cookie.append("; samesite=lax; httponly");
  return cookie;
}

// The value of the first cookie with this name in the request's Cookie headers.
std::optional<std::string_view> FindCookie(const HttpRequest& request, std::string_view name) {
  // The returned view points into the request's own header text, so it must not outlive the
  // request. Names are compared case-sensitively.
  for (const auto& [header, value] : request.Headers) {
    if (!Text::EqualsIgnoreCase(header, "Cookie")) continue;
    std::string_view rest(value);
    while (!rest.empty()) {
      const auto semicolon = rest.find(';');
      std::string_view pair = Text::Trim(rest.substr(0, semicolon));
      // Without a semicolon the pair was the last one, and the emptied rest ends the loop.
      rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
      const auto equals = pair.find('=');
      // Only the first equals sign splits, so a value may hold more of them: "CorvithAuth=ab=="
      // gives "ab==".
      if (equals == std::string_view::npos || Text::Trim(pair.substr(0, equals)) != name) continue;
      std::string_view cookie = Text::Trim(pair.substr(equals + 1));
      if (cookie.size() >= 2 && cookie.front() == '"' && cookie.back() == '"') cookie = cookie.substr(1, cookie.size() - 2);
      return cookie;
    }
  }
  return std::nullopt;
}

bool IsAjaxRequest(const HttpRequest& request) {
  const std::string* header = request.Header("X-Requested-With");
  if (header && *header == "XMLHttpRequest") return true;
  return request.QueryParameter("X-Requested-With") == "XMLHttpRequest";
}

}  // namespace

std::optional<SessionTicket> CookieAuthentication::Authenticate(const HttpRequest& request) const {
  const auto cookie = FindCookie(request, kCookieName);
  if (!cookie || cookie->empty()) return std::nullopt;
  return tickets_.Unseal(*cookie);
}

std::string CookieAuthentication::SessionCookie(const SessionTicket& ticket, bool https) const {
  return WithAttributes(std::string(kCookieName) + "=" + tickets_.Seal(ticket), https);
}

std::string CookieAuthentication::DeletionCookie(bool https) {
  // Name and path must match those of the session cookie, or the browser would keep that one; the
  // past date makes it drop the cookie at once.
  return WithAttributes("CorvithAuth=; expires=Thu, 01 Jan 1970 00:00:00 GMT", https);
}

HttpResponse CookieAuthentication::Deny(const HttpRequest& request, DeniedAnswer style, int status,
                                        std::string_view page) {
  // Relative, so that no Host header sent by a client ends up in it.
  std::string location = std::string(page) + "?ReturnUrl=" + Url::EscapeDataString(request.Target);
  // A script would follow a 302 unseen and receive the page instead of the refusal, so it gets the
  // status code whatever the route's style.
  const bool statusCodes = style == DeniedAnswer::StatusCodes || IsAjaxRequest(request);
  HttpResponse response = HttpResponse::Empty(statusCodes ? status : 302);
  response.AddHeader("Location", std::move(location));
  return response;
}

HttpResponse CookieAuthentication::Challenge(const HttpRequest& request, DeniedAnswer style) {
  return Deny(request, style, 401, kLoginPath);
}

HttpResponse CookieAuthentication::Forbid(const HttpRequest& request, DeniedAnswer style) {
  return Deny(request, style, 403, kAccessDeniedPath);
}

}  // namespace corvith
