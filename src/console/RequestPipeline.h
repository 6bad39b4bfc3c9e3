// One request from start to answer: route matching, the session (checked against the user's current
// state), the refusal of cross-site changes, the route's access rule, the public pages, the handler, the
// session renewal and the security headers. No I/O of its own beyond awaited blocking work.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "console/ConsoleRoutes.h"
#include "console/RequestContext.h"
#include "http/HttpHandler.h"
#include "http/HttpMessage.h"
#include "http/StaticPages.h"

namespace corvith {

class RequestPipeline : public HttpHandler {
 public:
  RequestPipeline(const RouteTable& routes, WebServices& services, const StaticPages& pages)
      : routes_(routes), services_(services), pages_(pages) {}

  boost::asio::awaitable<HttpResponse> HandleAsync(const HttpRequest& request) override;

 private:
  // Drops a session whose user is gone, disabled or whose sessions ended since it was issued; otherwise
  // gives it the user's current role.
  boost::asio::awaitable<void> CheckSessionAsync(RequestContext& context);
  boost::asio::awaitable<HttpResponse> RunRouteAsync(RequestContext& context, const Route& route);
  boost::asio::awaitable<HttpResponse> ServePageAsync(const HttpRequest& request);

  const RouteTable& routes_;
  WebServices& services_;
  const StaticPages& pages_;
};

}  // namespace corvith
