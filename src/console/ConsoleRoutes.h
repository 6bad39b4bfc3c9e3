// The console's routes: each one's handler, the access rule it needs and the way a failed access
// check is answered, in the HTTP host's route table.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

#include "http/HttpMessage.h"
#include "http/RouteTable.h"

namespace corvith {

enum class RouteAccess { Open, SignedIn, SuperAdmin };
// Routes that read a JSON body or answer a JSON list answer failed checks with 401/403; others redirect.
enum class DeniedAnswer { Redirects, StatusCodes };

struct RequestContext;
using RouteHandler = std::function<boost::asio::awaitable<HttpResponse>(RequestContext&)>;

struct Route {
  std::string Method;
  std::string Template;
  RouteAccess Access = RouteAccess::Open;
  DeniedAnswer Denied = DeniedAnswer::Redirects;
  RouteHandler Handler;
};

using RouteTable = BasicRouteTable<Route>;

}  // namespace corvith
