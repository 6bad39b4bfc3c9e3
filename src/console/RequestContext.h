// What a route handler works with: the request, its route values and session, the host's shared
// services, and the means to sign in and out.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "accounts/SessionTickets.h"
#include "accounts/SessionUsers.h"
#include "accounts/SignInThrottle.h"
#include "accounts/UserPresence.h"
#include "common/BlockingWork.h"
#include "common/JsonContract.h"
#include "common/ServiceHealth.h"
#include "console/ConsoleRequestCounts.h"
#include "console/ConsoleRoutes.h"
#include "console/CookieAuthentication.h"
#include "http/DiagnosticLog.h"
#include "http/HttpMessage.h"

namespace corvith {

struct ProxyConfig;
class ShardRegistry;
class KeyStore;
class UserStore;
class SetupTokenStore;

// One instance each for the life of the host, shared by every request.
struct WebServices {
  const ProxyConfig& Config;
  ShardRegistry& Registry;
  KeyStore& Keys;
  UserStore& Users;
  UserPresence& Presence;
  SetupTokenStore& SetupToken;
  // SQLite and key-store work go here; bcrypt (sign-in, new users, new passwords) and page files have
  // pools of their own, so that nothing else queues behind a hash.
  BlockingWork& Work;
  BlockingWork& Passwords;
  BlockingWork& PageFiles;
  const SessionTickets& Tickets;
  const CookieAuthentication& Cookies;
  SessionUsers& Sessions;
  SignInThrottle& SignIns;
  const DiagnosticLog& Log;
  // A shard's federation package as ZIP bytes; throws with a message for the operator when it cannot be built.
  std::function<boost::asio::awaitable<std::string>(std::string shardId)> GeneratePackageAsync;
  // Whether every listener is up and no shutdown has begun.
  const ServiceHealth& Health;
  ConsoleRequestCounts& Requests;
  std::string Version;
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
