// What a route handler works with: the request, its route values and session, the host's shared
// services, and the means to sign in and out.
#pragma once

#include <optional>
#include <string>

#include "common/BlockingWork.h"
#include "common/JsonContract.h"
#include "web/CookieAuthentication.h"
#include "web/DiagnosticLog.h"
#include "web/HttpMessage.h"
#include "web/RouteTable.h"
#include "web/SessionTickets.h"
#include "web/UserPresence.h"

namespace corvith {

struct ProxyConfig;
class ShardRegistry;
class AuthStore;
class PackageGenerationService;

// One instance each for the life of the host, shared by every request.
struct WebServices {
  const ProxyConfig& Config;
  ShardRegistry& Registry;
  AuthStore& Users;
  UserPresence& Presence;
  // SQLite and bcrypt go here; page files have a pool of their own so they never queue behind a hash.
  BlockingWork& Work;
  BlockingWork& PageFiles;
  const SessionTickets& Tickets;
  const CookieAuthentication& Cookies;
  const DiagnosticLog& Log;
  const PackageGenerationService& Packages;
};

struct RequestContext {
  const HttpRequest& Request;
  RouteValues Values;
  std::optional<SessionTicket> Session;
  WebServices& Services;
  // The Set-Cookie value of a sign-in or sign-out, sent in place of any renewal.
  std::optional<std::string> SessionCookieChange;

  void SignIn(NullableText name, NullableText role) {
    SessionCookieChange =
        Services.Cookies.SessionCookie(Services.Tickets.Issue(std::move(name), std::move(role)), Request.IsHttps);
  }
  void SignOut() { SessionCookieChange = CookieAuthentication::DeletionCookie(Request.IsHttps); }
};

}  // namespace corvith
