// Adapters that bind a route's inputs before its typed handler runs, so that handlers see only
// well-formed inputs: a JSON body record, an integer route value, or both.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <utility>
#include <variant>

#include "console/ConsoleRoutes.h"
#include "console/RequestContext.h"
#include "http/RequestBinding.h"

namespace corvith::RouteBinding {

// handler(RequestContext&, Body) -> awaitable<HttpResponse>
template <class Body, class Handler>
RouteHandler WithBody(const char* parameterName, Handler handler) {
  return [parameterName, handler](RequestContext& context) -> boost::asio::awaitable<HttpResponse> {
    auto bound = RequestBinding::Body<Body>(context.Request, parameterName, context.Services.Log);
    if (auto* failure = std::get_if<HttpResponse>(&bound)) co_return std::move(*failure);
    co_return co_await handler(context, std::get<Body>(std::move(bound)));
  };
}

// handler(RequestContext&, std::int64_t) -> awaitable<HttpResponse>
template <class Handler>
RouteHandler WithId(const char* routeName, Handler handler) {
  return [routeName, handler](RequestContext& context) -> boost::asio::awaitable<HttpResponse> {
    auto id = RequestBinding::RouteId(context.Values, routeName, context.Services.Log);
    if (!id) co_return HttpResponse::Empty(400);
    co_return co_await handler(context, *id);
  };
}

// handler(RequestContext&, std::int64_t, Body) -> awaitable<HttpResponse>. A bad id is answered only
// after the body has been checked, as a body failure takes precedence.
template <class Body, class Handler>
RouteHandler WithIdAndBody(const char* routeName, const char* parameterName, Handler handler) {
  return [routeName, parameterName, handler](RequestContext& context) -> boost::asio::awaitable<HttpResponse> {
    auto id = RequestBinding::RouteId(context.Values, routeName, context.Services.Log);
    auto bound = RequestBinding::Body<Body>(context.Request, parameterName, context.Services.Log);
    if (auto* failure = std::get_if<HttpResponse>(&bound)) co_return std::move(*failure);
    if (!id) co_return HttpResponse::Empty(400);
    co_return co_await handler(context, *id, std::get<Body>(std::move(bound)));
  };
}

}  // namespace corvith::RouteBinding
