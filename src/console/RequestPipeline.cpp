#include "console/RequestPipeline.h"

#include <exception>
#include <string>

#include "accounts/AuthUser.h"
#include "common/StoreUnavailable.h"
#include "common/Text.h"
#include "console/ApiResults.h"
#include "console/CrossSiteCheck.h"

namespace corvith {
namespace {

constexpr std::string_view kDatabaseUnavailableMessage =
    "The shared database cannot be reached right now, so this could not be done. Logins and heartbeats go on; "
    "try again in a moment.";

constexpr std::string_view kCrossSiteRefusal =
    "Cross-site request refused: changes are accepted only from the console's own pages.";

// Pages load their scripts and styles from files of their own origin only and may not be framed.
const HttpHeaders kSecurityHeaders = {
    {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};
// API answers hold user lists, keys and settings: no cache keeps them.
const HttpHeaders::value_type kNoStore{"Cache-Control", "no-store"};

// Not a fault of the request or of the appliance: says so, and that trying again will do.
HttpResponse DatabaseUnavailable() { return Results::Json(std::string(kDatabaseUnavailableMessage), 503); }

// The headers are appended to those the answer already has; none is replaced.
void AddSecurityHeaders(HttpResponse& response, const HttpRequest& request) {
  response.Headers.insert(response.Headers.end(), kSecurityHeaders.begin(), kSecurityHeaders.end());
  const std::string_view path = request.Path();
  if (path.size() >= 5 && Text::EqualsIgnoreCase(path.substr(0, 5), "/api/")) response.Headers.push_back(kNoStore);
}

}  // namespace

boost::asio::awaitable<HttpResponse> RequestPipeline::HandleAsync(const HttpRequest& request) {
  auto match = routes_.Find(request.Method, request.Path());
  RequestContext context{request, std::move(match.Values), services_.Cookies.Authenticate(request), services_, {}};
  // Whether the session stands cannot be known while the user store is away and this appliance has
  // never read its user.
  bool usersAway = false;
  if (context.Session) {
    try {
      co_await CheckSessionAsync(context);
    } catch (const StoreUnavailable&) {
      usersAway = true;
    }
  }

  HttpResponse response;
  if (usersAway) {
    response = DatabaseUnavailable();
  } else if (CrossSiteCheck::IsUnsafeMethod(request.Method) && CrossSiteCheck::IsCrossSite(request)) {
    response = Results::Json(std::string(kCrossSiteRefusal), 403);
  } else if (match.Result == RouteTable::Outcome::Found) {
    response = co_await RunRouteAsync(context, *match.Matched);
  } else if (match.Result == RouteTable::Outcome::MethodNotAllowed) {
    response = HttpResponse::Empty(405);
  } else {
    response = co_await ServePageAsync(request);
  }

  if (context.SessionCookieChange) {
    response.AddHeader("Set-Cookie", std::move(*context.SessionCookieChange));
  } else if (context.Session && services_.Tickets.NeedsRenewal(*context.Session)) {
    response.AddHeader("Set-Cookie", services_.Cookies.SessionCookie(services_.Tickets.Renew(*context.Session),
                                                                     request.IsHttps));
  }
  AddSecurityHeaders(response, request);
  services_.Requests.Count(response.Status);
  co_return response;
}

boost::asio::awaitable<void> RequestPipeline::CheckSessionAsync(RequestContext& context) {
  auto role = co_await services_.Sessions.CurrentRoleAsync(*context.Session);
  if (!role) {
    // Ended by a sign-out, a disable, a role change or a new password: the browser may drop the cookie.
    context.Session.reset();
    // With the session cleared, the rest of the pipeline treats the request as signed out: open
    // routes still answer, others challenge.
    context.SessionCookieChange = CookieAuthentication::DeletionCookie(context.Request.IsHttps);
    co_return;
  }
  // Replaces the role the ticket carried. The access check uses this value, and so does a renewal,
  // which is made from the same session.
  context.Session->Role = std::move(*role);
}

boost::asio::awaitable<HttpResponse> RequestPipeline::RunRouteAsync(RequestContext& context, const Route& route) {
  if (route.Access != RouteAccess::Open) {
    if (!context.Session) co_return CookieAuthentication::Challenge(context.Request, route.Denied);
    if (route.Access == RouteAccess::SuperAdmin && context.Session->Role != kRoleSuperAdmin)
      co_return CookieAuthentication::Forbid(context.Request, route.Denied);
  }
  std::string failure;
  try {
    co_return co_await route.Handler(context);
  } catch (const StoreUnavailable& error) {
    services_.Log.Write(LogLevel::Warning, "Corvith.Web.Host", 2, "DatabaseUnavailable",
                        context.Request.Method + " " + context.Request.Target + ": " + error.what());
    context.SessionCookieChange.reset();
    co_return DatabaseUnavailable();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  services_.Log.Write(LogLevel::Error, "Corvith.Web.Host", 1, "UnhandledException",
                      "An unhandled exception has occurred while executing " + context.Request.Method + " " +
                          context.Request.Target + ": " + failure);
  context.SessionCookieChange.reset();
  co_return HttpResponse::Empty(500);
}

namespace {

// What a browser shows for a page that does not exist (API paths keep their empty 404).
HttpResponse PageNotFound(const HttpRequest& request) {
  if (request.Path().starts_with("/api/")) return HttpResponse::Empty(404);
  return HttpResponse{404,
                      {{"Content-Type", "text/html; charset=utf-8"}},
                      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Page not found</title>"
                      "<link rel=\"stylesheet\" href=\"/console.css\"></head><body class=\"card-page\"><main>"
                      "<h1>Page not found</h1><p>The console has no page at this address.</p>"
                      "<p><a href=\"/\">Go to the console</a></p></main></body></html>\n"};
}

}  // namespace

boost::asio::awaitable<HttpResponse> RequestPipeline::ServePageAsync(const HttpRequest& request) {
  // Static pages are only read, so other methods on an unrouted path end here without a file
  // lookup.
  if (request.Method != "GET" && request.Method != "HEAD") co_return HttpResponse::Empty(404);
  auto page = pages_.Resolve(request.Path());
  if (!page) co_return PageNotFound(request);
  // The read runs on the page-file pool to keep disk access off the coroutine's thread. The lambda
  // may refer to `page`, which lives in this suspended frame until the read is done.
  auto bytes = co_await services_.PageFiles.RunAsync([this, &page] { return pages_.Read(*page); });
  // A page that resolves but yields no bytes gets the same 404 as an unknown path.
  if (!bytes) co_return PageNotFound(request);
  co_return HttpResponse{200, {{"Content-Type", page->ContentType}}, std::move(*bytes)};
}

}  // namespace corvith
